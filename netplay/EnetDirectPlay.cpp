#include "netplay/EnetService.h"

#include <new>

namespace netplay
{
namespace enet
{

// ---------------------------------------------------------------------------
// Interface calls

void EnetDirectPlay::SetState(State s)
{
    std::lock_guard lock(m_mutex);
    m_state = s;
}

HRESULT EnetDirectPlay::SessionState(bool *hosting) const
{
    std::lock_guard lock(m_mutex);
    switch (m_state) {
    case State::Hosting:
        *hosting = true;
        return DP_OK;
    case State::Joined:
        *hosting = false;
        return DP_OK;
    case State::Lost:
        return DPERR_SESSIONLOST;
    default:
        return DPERR_NOCONNECTION;
    }
}

HRESULT EnetDirectPlay::Close()
{
    return RunOnService([this] { return CloseOnService(); });
}

HRESULT EnetDirectPlay::InitializeConnection(void *connection, DWORD flags)
{
    std::string host;
    if (const HRESULT hr = ReadConnection(connection, flags, host); FAILED(hr))
        return hr;
    std::uint16_t port = m_options.port;
    if (const auto colon = host.rfind(':'); colon != std::string::npos) {
        const std::string digits = host.substr(colon + 1);
        char *end = nullptr;
        const unsigned long value = std::strtoul(digits.c_str(), &end, 10);
        if (digits.empty() || *end != '\0' || value == 0 || value > 0xFFFF)
            return DPERR_NOCONNECTION;
        port = static_cast<std::uint16_t>(value);
        host.resize(colon);
    }
    ENetAddress target{};
    if (host.empty() || enet_address_set_host(&target, host.c_str()) != 0)
        return DPERR_NOCONNECTION; // neither an address nor a name we can find
    target.port = port;
    std::lock_guard lock(m_mutex);
    if (m_state != State::Fresh && m_state != State::Initialized)
        return DPERR_ALREADYINITIALIZED;
    m_target = target;
    m_state = State::Initialized;
    return DP_OK;
}

HRESULT EnetDirectPlay::EnumSessions(DPSESSIONDESC2 *desc, DWORD timeout, LPDPENUMSESSIONSCALLBACK2 callback,
                                     void *context, DWORD flags)
{
    if (flags & DPENUMSESSIONS_STOPASYNC) {
        std::lock_guard lock(m_mutex);
        m_searching = false;
        return DP_OK;
    }
    if (!desc || desc->dwSize != sizeof(DPSESSIONDESC2) || !callback)
        return DPERR_INVALIDPARAMS;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Fresh)
            return DPERR_UNINITIALIZED;
        if (m_state != State::Initialized)
            return DPERR_ALREADYINITIALIZED;
        if (!m_searching) {
            m_searching = true;
            m_searchNonce = static_cast<std::uint32_t>(NewGuid().Data1);
        }
    }
    Post([this] { m_nextSearch = Clock::now(); });
    if (!(flags & DPENUMSESSIONS_ASYNC))
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout ? timeout : 1000));
    std::vector<FoundSession> sessions;
    {
        std::lock_guard lock(m_mutex);
        const auto forget =
            Clock::now() - std::chrono::milliseconds(m_options.searchIntervalMs) * kSearchForgetIntervals;
        std::erase_if(m_found, [&](const Found &f) { return f.seen < forget; });
        for (const Found &f : m_found)
            sessions.push_back(f.found);
        if (!(flags & DPENUMSESSIONS_ASYNC))
            m_searching = false;
    }
    ReportSessions(sessions, desc->guidApplication, flags, callback, context);
    return DP_OK;
}

HRESULT EnetDirectPlay::Open(DPSESSIONDESC2 *desc, DWORD flags)
{
    SessionInfo info;
    if (!SessionFromDesc(desc, info))
        return DPERR_INVALIDPARAMS;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Fresh)
            return DPERR_UNINITIALIZED;
        if (m_state != State::Initialized)
            return DPERR_ALREADYINITIALIZED;
    }
    if (flags == DPOPEN_CREATE) {
        info.instance = NewGuid();
        return RunOnService([this, info] {
            if (!CreateHost(true))
                return DPERR_CANTCREATESESSION; // the port is taken or the address is not ours
            m_node.Begin(info);
            std::lock_guard lock(m_mutex);
            m_searching = false;
            m_state = State::Hosting;
            return DP_OK;
        });
    }
    if (flags != DPOPEN_JOIN)
        return DPERR_INVALIDFLAGS;
    SessionInfo found;
    ENetAddress target;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_found.begin(), m_found.end(),
                               [&](const Found &f) { return f.found.session.instance == info.instance; });
        if (it == m_found.end())
            return DPERR_NOSESSIONS;
        found = it->found.session;
        target = m_target;
        m_searching = false;
        m_state = State::Joining;
    }
    auto waiter = std::make_shared<Waiter>();
    Post([this, waiter, found, target] {
        if ((!m_host || m_listening) && !CreateHost(false)) {
            SetState(State::Initialized);
            waiter->Finish(DPERR_NOCONNECTION);
            return;
        }
        m_server = enet_host_connect(m_host, &target, 1, wire::kProtocolVersion);
        if (!m_server) {
            SetState(State::Initialized);
            waiter->Finish(DPERR_NOCONNECTION);
            return;
        }
        // Time-outs apply to the connection attempt too; the throttle is
        // set once the connection stands.
        enet_peer_timeout(m_server, 0, m_options.peerTimeoutMs / 2, m_options.peerTimeoutMs);
        m_node.Begin(found);
        m_joinWaiter = waiter;
        m_joinDeadline = Clock::now() + std::chrono::milliseconds(m_options.joinTimeoutMs);
    });
    return waiter->Wait();
}

HRESULT EnetDirectPlay::CreatePlayer(DPID *id, DPNAME *name, vplatform::Event *event, void *, DWORD, DWORD)
{
    if (!id)
        return DPERR_INVALIDPARAMS;
    bool hosting = false;
    if (const HRESULT hr = SessionState(&hosting); FAILED(hr))
        return hr;
    const std::string text = PlayerNameText(name);
    if (hosting) {
        const SessionInfo info = m_node.Session();
        if (info.maxPlayers != 0 && m_node.PlayerCount() >= info.maxPlayers)
            return DPERR_CANTADDPLAYER;
        DPID newId;
        {
            std::lock_guard lock(m_mutex);
            newId = m_nextId;
            m_nextId = NextPlayerId(m_nextId);
        }
        m_node.AddPlayer(newId, text, DPPLAYER_LOCAL | DPPLAYER_SESSIONHOST, event, true);
        Post([this, newId, text] {
            m_owner[newId] = nullptr;
            Relay(
                nullptr, DPID_ALLPLAYERS,
                wire::Writer(Kind::PlayerAdded).U32(newId).U32(DPPLAYER_SESSIONHOST).U8(1).Text(text).Data(),
                true);
        });
        *id = newId;
        return DP_OK;
    }
    auto waiter = std::make_shared<Waiter>();
    Post([this, waiter, text, event] {
        const std::uint32_t tag = m_nextTag++;
        m_pendingCreates[tag] = PendingCreate{
            waiter, text, event, Clock::now() + std::chrono::milliseconds(m_options.joinTimeoutMs)};
        SendToServer(wire::Writer(Kind::CreatePlayer).U32(tag).Text(text).Data(), true, false);
    });
    const HRESULT hr = waiter->Wait();
    if (SUCCEEDED(hr))
        *id = waiter->playerId;
    return hr;
}

HRESULT EnetDirectPlay::DestroyPlayer(DPID id)
{
    if (!m_node.IsLocal(id))
        return DPERR_INVALIDPLAYER;
    m_node.RemovePlayer(id);
    bool hosting = false;
    if (FAILED(SessionState(&hosting)))
        return DP_OK; // the session is gone already: nobody else to tell
    const std::string packet =
        wire::Writer(hosting ? Kind::PlayerRemoved : Kind::DestroyPlayer).U32(id).Data();
    Post([this, id, hosting, packet] {
        if (hosting) {
            m_owner.erase(id);
            Relay(nullptr, DPID_ALLPLAYERS, packet, true);
        } else {
            SendToServer(packet, true, false);
        }
    });
    return DP_OK;
}

// Hands a packet for remote players to the service thread. A joiner's
// backlog toward its host is bounded: past it a guaranteed send is refused
// and a non-guaranteed one is dropped.
HRESULT EnetDirectPlay::DeliverRemotely(bool hosting, DPID to, std::string packet, bool reliable)
{
    if (hosting) {
        Post([this, to, packet = std::move(packet), reliable] { Relay(nullptr, to, packet, reliable); });
        return DP_OK;
    }
    const std::size_t size = packet.size();
    if (m_serverLink.queuedBytes.fetch_add(size) + size > m_options.maxQueuedBytesPerPeer) {
        m_serverLink.queuedBytes -= size;
        return reliable ? DPERR_BUSY : DP_OK;
    }
    Post([this, packet = std::move(packet), reliable] { SendToServer(packet, reliable, true); });
    return DP_OK;
}

HRESULT EnetDirectPlay::Send(DPID from, DPID to, DWORD flags, void *data, DWORD size)
{
    if (!data || size == 0)
        return DPERR_INVALIDPARAMS;
    if (size > kMaxSendSize)
        return DPERR_SENDTOOBIG;
    bool hosting = false;
    if (const HRESULT hr = SessionState(&hosting); FAILED(hr))
        return hr;
    if (!m_node.IsLocal(from) || (to != DPID_ALLPLAYERS && !m_node.HasPlayer(to)))
        return DPERR_INVALIDPLAYER;
    const bool reliable = flags & DPSEND_GUARANTEED;
    const bool toLocal = to != DPID_ALLPLAYERS && m_node.IsLocal(to);
    if ((to == DPID_ALLPLAYERS || toLocal) &&
        m_node.DeliverMessage(from, to, data, size, reliable) == Delivery::Overflow)
        return DPERR_BUSY;
    if (toLocal || (to == DPID_ALLPLAYERS && m_node.PlayerCount() == m_node.LocalPlayers().size()))
        return DP_OK;
    return DeliverRemotely(hosting, to, wire::Writer(Kind::Data).U32(from).U32(to).Bytes(data, size).Data(),
                           reliable);
}

HRESULT EnetDirectPlay::SendChatMessage(DPID from, DPID to, DWORD, DPCHAT *chat)
{
    if (!chat || !chat->lpszMessageA)
        return DPERR_INVALIDPARAMS;
    bool hosting = false;
    if (const HRESULT hr = SessionState(&hosting); FAILED(hr))
        return hr;
    if (!m_node.IsLocal(from) || (to != DPID_ALLPLAYERS && !m_node.HasPlayer(to)))
        return DPERR_INVALIDPLAYER;
    const std::string text = BoundedText(chat->lpszMessageA, kMaxChatBytes);
    const bool toLocal = to != DPID_ALLPLAYERS && m_node.IsLocal(to);
    if ((to == DPID_ALLPLAYERS || toLocal) && m_node.DeliverChat(from, to, text) == Delivery::Overflow)
        return DPERR_BUSY;
    if (toLocal || (to == DPID_ALLPLAYERS && m_node.PlayerCount() == m_node.LocalPlayers().size()))
        return DP_OK;
    return DeliverRemotely(hosting, to, wire::Writer(Kind::Chat).U32(from).U32(to).Text(text).Data(), true);
}

HRESULT EnetDirectPlay::SetSessionDesc(DPSESSIONDESC2 *desc, DWORD flags)
{
    if (flags != 0)
        return DPERR_INVALIDFLAGS;
    SessionInfo update;
    if (!SessionFromDesc(desc, update))
        return DPERR_INVALIDPARAMS;
    bool hosting = false;
    if (const HRESULT hr = SessionState(&hosting); FAILED(hr))
        return hr;
    if (!hosting)
        return DPERR_ACCESSDENIED;
    SessionInfo info = m_node.Session();
    ApplySessionChanges(info, update);
    m_node.SetSession(info);
    Post([this, packet = wire::Writer(Kind::SessionDesc).Session(info).Data()] {
        Relay(nullptr, DPID_ALLPLAYERS, packet, true);
    });
    return DP_OK;
}

} // namespace enet

IDirectPlay4A *CreateEnetDirectPlay(const ServiceOptions &options)
{
    auto *service = new (std::nothrow) enet::EnetDirectPlay(options);
    if (service && !service->Start()) {
        service->Release();
        return nullptr;
    }
    return service;
}

} // namespace netplay
