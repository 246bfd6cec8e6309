#include "netplay/FakeDirectPlay.h"

#include "netplay/Address.h"
#include "netplay/Common.h"

#include <algorithm>
#include <map>

namespace netplay
{

struct FakeSession {
    std::string address;
    FakeDirectPlay *host;
    std::map<DPID, FakeDirectPlay *> owners; // every player and the object it lives on
    std::vector<FakeDirectPlay *> members;   // host first
};

// ---------------------------------------------------------------------------
// FakeNetwork

FakeNetwork::FakeNetwork() : m_nextId(FirstPlayerId()) {}

FakeNetwork::~FakeNetwork() = default;

void FakeNetwork::SetAddressForNew(std::string address)
{
    std::lock_guard lock(m_mutex);
    m_addressForNew = std::move(address);
}

FakeDirectPlay *FakeNetwork::Create()
{
    std::lock_guard lock(m_mutex);
    auto *object = new FakeDirectPlay(*this, m_addressForNew);
    m_objects.push_back(object);
    return object;
}

HRESULT FakeNetwork::CreateDirectPlay(IDirectPlay4A **out)
{
    if (!out)
        return DPERR_INVALIDPARAMS;
    *out = Create();
    return DP_OK;
}

HRESULT FakeNetwork::CreateLobby(IDirectPlayLobby3A **out)
{
    if (!out)
        return DPERR_INVALIDPARAMS;
    *out = netplay::CreateLobby();
    return *out ? DP_OK : E_OUTOFMEMORY;
}

std::vector<FakeDirectPlay *> FakeNetwork::Objects()
{
    std::lock_guard lock(m_mutex);
    return m_objects;
}

// ---------------------------------------------------------------------------
// FakeDirectPlay: faults and injection

FakeDirectPlay::FakeDirectPlay(FakeNetwork &network, std::string address)
    : m_network(network), m_address(std::move(address))
{
}

FakeDirectPlay::~FakeDirectPlay() = default;

void FakeDirectPlay::FailReceivesBufferTooSmall(int count)
{
    std::lock_guard lock(m_network.m_mutex);
    m_tooSmallLeft = count;
}

void FakeDirectPlay::RefuseSends(HRESULT hr)
{
    std::lock_guard lock(m_network.m_mutex);
    m_refusal = hr;
}

void FakeDirectPlay::SetInitializeResult(HRESULT hr)
{
    std::lock_guard lock(m_network.m_mutex);
    m_initializeResult = hr;
}

void FakeDirectPlay::LoseSession()
{
    std::lock_guard lock(m_network.m_mutex);
    if (!m_session || m_lost)
        return;
    LeaveLocked();
    m_lost = true;
    m_node.DeliverSessionLost();
}

void FakeDirectPlay::InjectMessage(DPID from, DPID to, const void *data, std::size_t size)
{
    m_node.DeliverMessage(from, to, data, size, true);
}

void FakeDirectPlay::InjectChat(DPID from, DPID to, const std::string &text)
{
    m_node.DeliverChat(from, to, text);
}

void FakeDirectPlay::InjectPlayerCreated(DPID id, const std::string &name, DWORD flags)
{
    m_node.AddPlayer(id, name, flags & ~DPPLAYER_LOCAL, nullptr, true);
}

void FakeDirectPlay::InjectPlayerDestroyed(DPID id)
{
    m_node.RemovePlayer(id);
}

std::vector<FakeDirectPlay::SendRecord> FakeDirectPlay::Sent() const
{
    std::lock_guard lock(m_network.m_mutex);
    return m_sent;
}

// ---------------------------------------------------------------------------
// The interface

ULONG FakeDirectPlay::AddRef()
{
    std::lock_guard lock(m_network.m_mutex);
    return static_cast<ULONG>(++m_refs);
}

ULONG FakeDirectPlay::Release()
{
    int left;
    {
        std::lock_guard lock(m_network.m_mutex);
        left = --m_refs;
        if (left == 0) {
            LeaveLocked();
            std::erase(m_network.m_objects, this);
        }
    }
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

// Takes this object out of its session: its players vanish for everyone
// else, and when it hosted, everyone else loses the session.
void FakeDirectPlay::LeaveLocked()
{
    std::shared_ptr<FakeSession> session = std::move(m_session);
    m_session.reset();
    if (!session)
        return;
    std::erase(session->members, this);
    std::vector<DPID> mine;
    for (const auto &[id, owner] : session->owners)
        if (owner == this)
            mine.push_back(id);
    for (DPID id : mine) {
        session->owners.erase(id);
        for (FakeDirectPlay *member : session->members)
            member->m_node.RemovePlayer(id);
    }
    if (m_hosting) {
        for (FakeDirectPlay *member : session->members) {
            member->m_session.reset();
            member->m_lost = true;
            member->m_node.DeliverSessionLost();
        }
        std::erase(m_network.m_sessions, session);
    }
    m_hosting = false;
}

HRESULT FakeDirectPlay::Close()
{
    std::lock_guard lock(m_network.m_mutex);
    LeaveLocked();
    m_lost = false;
    m_node.End();
    return DP_OK;
}

HRESULT FakeDirectPlay::CreatePlayer(DPID *id, DPNAME *name, vplatform::Event *event, void *, DWORD, DWORD)
{
    if (!id)
        return DPERR_INVALIDPARAMS;
    std::lock_guard lock(m_network.m_mutex);
    if (!m_session)
        return m_lost ? DPERR_SESSIONLOST : DPERR_NOCONNECTION;
    const SessionInfo info = m_session->host->m_node.Session();
    if (info.maxPlayers != 0 && m_session->owners.size() >= info.maxPlayers)
        return DPERR_CANTADDPLAYER;
    const std::string text = PlayerNameText(name);
    const DPID newId = m_network.m_nextId;
    m_network.m_nextId = NextPlayerId(newId);
    const DWORD hostFlag = m_hosting ? DPPLAYER_SESSIONHOST : 0;
    m_session->owners[newId] = this;
    for (FakeDirectPlay *member : m_session->members) {
        if (member == this)
            member->m_node.AddPlayer(newId, text, hostFlag | DPPLAYER_LOCAL, event, true);
        else
            member->m_node.AddPlayer(newId, text, hostFlag, nullptr, true);
    }
    *id = newId;
    return DP_OK;
}

HRESULT FakeDirectPlay::DestroyPlayer(DPID id)
{
    std::lock_guard lock(m_network.m_mutex);
    if (!m_node.IsLocal(id))
        return DPERR_INVALIDPLAYER;
    m_node.RemovePlayer(id);
    if (m_session) {
        m_session->owners.erase(id);
        for (FakeDirectPlay *member : m_session->members)
            if (member != this)
                member->m_node.RemovePlayer(id);
    }
    return DP_OK;
}

HRESULT FakeDirectPlay::EnumConnections(const GUID *, LPDPENUMCONNECTIONSCALLBACK callback, void *context,
                                        DWORD)
{
    return EnumTcpIpConnection(callback, context);
}

HRESULT FakeDirectPlay::EnumPlayers(GUID *instance, LPDPENUMPLAYERSCALLBACK2 callback, void *context, DWORD)
{
    if (instance)
        return DPERR_INVALIDPARAMS;
    return m_node.EnumPlayers(callback, context);
}

HRESULT FakeDirectPlay::EnumSessions(DPSESSIONDESC2 *desc, DWORD, LPDPENUMSESSIONSCALLBACK2 callback,
                                     void *context, DWORD flags)
{
    if (flags & DPENUMSESSIONS_STOPASYNC)
        return DP_OK;
    if (!desc || desc->dwSize != sizeof(DPSESSIONDESC2) || !callback)
        return DPERR_INVALIDPARAMS;
    std::vector<FoundSession> found;
    {
        std::lock_guard lock(m_network.m_mutex);
        if (!m_initialized)
            return DPERR_UNINITIALIZED;
        for (const auto &session : m_network.m_sessions)
            if (session->address == m_target)
                found.push_back(FoundSession{session->host->m_node.Session(),
                                             static_cast<DWORD>(session->owners.size())});
    }
    ReportSessions(found, desc->guidApplication, flags, callback, context);
    return DP_OK;
}

HRESULT FakeDirectPlay::GetPlayerFlags(DPID id, DWORD *flags)
{
    return m_node.GetPlayerFlags(id, flags);
}

HRESULT FakeDirectPlay::GetSessionDesc(void *data, DWORD *size)
{
    return m_node.GetSessionDesc(data, size);
}

HRESULT FakeDirectPlay::InitializeConnection(void *connection, DWORD flags)
{
    std::string host;
    const HRESULT hr = ReadConnection(connection, flags, host);
    std::lock_guard lock(m_network.m_mutex);
    if (m_initializeResult != DP_OK)
        return m_initializeResult;
    if (FAILED(hr))
        return hr;
    if (m_session)
        return DPERR_ALREADYINITIALIZED;
    m_target = host;
    m_initialized = true;
    return DP_OK;
}

HRESULT FakeDirectPlay::Open(DPSESSIONDESC2 *desc, DWORD flags)
{
    SessionInfo info;
    if (!SessionFromDesc(desc, info))
        return DPERR_INVALIDPARAMS;
    std::lock_guard lock(m_network.m_mutex);
    if (!m_initialized)
        return DPERR_UNINITIALIZED;
    if (m_session)
        return DPERR_ALREADYINITIALIZED;
    if (flags == DPOPEN_CREATE) {
        info.instance = NewGuid();
        auto session = std::make_shared<FakeSession>(FakeSession{m_address, this, {}, {this}});
        m_network.m_sessions.push_back(session);
        m_session = session;
        m_hosting = true;
        m_lost = false;
        m_node.Begin(info);
        return DP_OK;
    }
    if (flags != DPOPEN_JOIN)
        return DPERR_INVALIDFLAGS;
    for (const auto &session : m_network.m_sessions) {
        const SessionInfo hostInfo = session->host->m_node.Session();
        if (session->address != m_target || hostInfo.instance != info.instance)
            continue;
        if (!AcceptsNewPlayer(hostInfo, session->owners.size()))
            return DPERR_NONEWPLAYERS;
        m_node.Begin(hostInfo);
        for (const auto &p : session->host->m_node.Snapshot())
            m_node.AddPlayer(p.id, p.name, p.flags & DPPLAYER_SESSIONHOST, nullptr, false);
        session->members.push_back(this);
        m_session = session;
        m_hosting = false;
        m_lost = false;
        return DP_OK;
    }
    return DPERR_NOSESSIONS;
}

HRESULT FakeDirectPlay::Receive(DPID *from, DPID *to, DWORD flags, void *data, DWORD *size)
{
    {
        std::lock_guard lock(m_network.m_mutex);
        if (m_tooSmallLeft > 0 && size && m_node.QueuedMessages() > 0) {
            // Ask for the size the message needs, as a real too-small
            // buffer would.
            DWORD needed = 0;
            DPID f = 0, t = 0;
            m_node.Receive(&f, &t, flags | DPRECEIVE_PEEK, nullptr, &needed);
            --m_tooSmallLeft;
            *size = needed;
            return DPERR_BUFFERTOOSMALL;
        }
    }
    return m_node.Receive(from, to, flags, data, size);
}

HRESULT FakeDirectPlay::RouteLocked(DPID from, DPID to, bool chat, const std::string &data, bool reliable)
{
    if (!m_session)
        return m_lost ? DPERR_SESSIONLOST : DPERR_NOCONNECTION;
    if (!m_node.IsLocal(from) || (to != DPID_ALLPLAYERS && !m_session->owners.count(to)))
        return DPERR_INVALIDPLAYER;
    for (FakeDirectPlay *member : m_session->members) {
        if (to != DPID_ALLPLAYERS && m_session->owners[to] != member)
            continue;
        if (chat)
            member->m_node.DeliverChat(from, to, data);
        else
            member->m_node.DeliverMessage(from, to, data.data(), data.size(), reliable);
    }
    return DP_OK;
}

HRESULT FakeDirectPlay::Send(DPID from, DPID to, DWORD flags, void *data, DWORD size)
{
    if (!data || size == 0)
        return DPERR_INVALIDPARAMS;
    std::lock_guard lock(m_network.m_mutex);
    const std::string bytes(static_cast<const char *>(data), size);
    HRESULT hr = m_refusal;
    if (hr == DP_OK)
        hr = size > kMaxSendSize ? DPERR_SENDTOOBIG
                                 : RouteLocked(from, to, false, bytes, flags & DPSEND_GUARANTEED);
    m_sent.push_back(SendRecord{from, to, flags, bytes, false, hr});
    return hr;
}

HRESULT FakeDirectPlay::SendChatMessage(DPID from, DPID to, DWORD flags, DPCHAT *chat)
{
    if (!chat || !chat->lpszMessageA)
        return DPERR_INVALIDPARAMS;
    std::lock_guard lock(m_network.m_mutex);
    const std::string text = BoundedText(chat->lpszMessageA, kMaxChatBytes);
    HRESULT hr = m_refusal;
    if (hr == DP_OK)
        hr = RouteLocked(from, to, true, text, true);
    m_sent.push_back(SendRecord{from, to, flags, text, true, hr});
    return hr;
}

HRESULT FakeDirectPlay::SetSessionDesc(DPSESSIONDESC2 *desc, DWORD flags)
{
    if (flags != 0)
        return DPERR_INVALIDFLAGS;
    SessionInfo update;
    if (!SessionFromDesc(desc, update))
        return DPERR_INVALIDPARAMS;
    std::lock_guard lock(m_network.m_mutex);
    if (!m_session)
        return m_lost ? DPERR_SESSIONLOST : DPERR_NOCONNECTION;
    if (!m_hosting)
        return DPERR_ACCESSDENIED;
    SessionInfo info = m_node.Session();
    ApplySessionChanges(info, update);
    for (FakeDirectPlay *member : m_session->members)
        member->m_node.SetSession(info);
    return DP_OK;
}

} // namespace netplay
