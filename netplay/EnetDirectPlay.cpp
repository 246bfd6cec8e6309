// The network service behind the shared front: what each interface call
// hands to the service thread.

#include "netplay/EnetService.h"

#include <new>

namespace netplay
{
namespace enet
{

// Resolves the host before taking m_mutex, so a slow name lookup does not hold up other threads
// that need the lock. A failed lookup leaves the earlier target in place.
HRESULT EnetDirectPlay::SetTarget(const std::string &host, std::uint16_t port)
{
    ENetAddress target{};
    if (enet_address_set_host(&target, host.c_str()) != 0)
        return DPERR_NOCONNECTION; // neither an address nor a name we can find
    // Port 0 means the caller named none: with a configured port of 5000, 0 gives 5000 and 6000
    // stays 6000.
    target.port = port ? port : m_options.port;
    std::lock_guard lock(m_mutex);
    m_target = target;
    return DP_OK;
}

// A call during a running search changes nothing, so the nonce stays the same until StopSearch or
// JoinSession clears m_searching.
void EnetDirectPlay::StartSearch()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_searching)
            return;
        m_searching = true;
        m_searchNonce = static_cast<std::uint32_t>(NewGuid().Data1);
    }
    Post([this] { m_nextSearch = Clock::now(); });
}

// Blocks the caller for the whole time-out, however early answers come. It sleeps without m_mutex,
// so the lock stays free meanwhile.
void EnetDirectPlay::AwaitAnswers(DWORD timeoutMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
}

// Leaves m_heard alone, so SessionsHeard can still report what was found until it grows too old.
void EnetDirectPlay::StopSearch()
{
    std::lock_guard lock(m_mutex);
    m_searching = false;
}

std::vector<FoundSession> EnetDirectPlay::SessionsHeard()
{
    std::lock_guard lock(m_mutex);
    // Age limit for an entry: with an interval of 1000 ms and a factor of 3, one last seen 3001 ms
    // ago is dropped.
    const auto forget =
        Clock::now() - std::chrono::milliseconds(m_options.searchIntervalMs) * kSearchForgetIntervals;
    std::erase_if(m_heard, [&](const Found &f) { return f.seen < forget; });
    std::vector<FoundSession> sessions;
    for (const Found &f : m_heard)
        sessions.push_back(f.found);
    return sessions;
}

HRESULT EnetDirectPlay::HostSession(const SessionInfo &)
{
    StopSearch();
    // The gate is cleared on the service thread and before CreateHost, so no bar from an earlier
    // session meets a new joiner.
    return RunOnService([this] {
        // A new session starts with nobody sent away.
        m_gate.Clear();
        m_barCount = 0;
        // The port is taken or the address is not ours.
        return CreateHost(true) ? DP_OK : DPERR_CANTCREATESESSION;
    });
}

// Connects to the address in m_target, not to one from the session passed in. The posted task
// finishes the waiter itself only on failure; otherwise it leaves it in m_joinWaiter and the
// caller stays blocked until the join is decided.
HRESULT EnetDirectPlay::JoinSession(const FoundSession &)
{
    ENetAddress target;
    {
        std::lock_guard lock(m_mutex);
        target = m_target;
        m_searching = false;
    }
    auto waiter = std::make_shared<Waiter>();
    Post([this, waiter, target] {
        // An ENet host that is not listening is reused; one that listens for joiners has to be
        // replaced before connecting out.
        if ((!m_host || m_listening) && !CreateHost(false)) {
            waiter->Finish(DPERR_NOCONNECTION);
            return;
        }
        // One channel; the protocol version travels as ENet's connect data, so the other side has
        // it as soon as the connection arrives.
        m_server = enet_host_connect(m_host, &target, 1, wire::kProtocolVersion);
        if (!m_server) {
            waiter->Finish(DPERR_NOCONNECTION);
            return;
        }
        // Time-outs apply to the connection attempt too; the throttle is
        // set once the connection stands.
        enet_peer_timeout(m_server, 0, m_options.peerTimeoutMs / 2, m_options.peerTimeoutMs);
        // Key exchange state from an earlier attempt is dropped here, in the same task that starts
        // the connection, so this join begins with none of it.
        m_joinWaiter = waiter;
        m_joinHalf.reset();
        m_serverSeal.Stop();
        m_joinDeadline = Clock::now() + std::chrono::milliseconds(m_options.joinTimeoutMs);
    });
    return waiter->Wait();
}

// A host numbers its player itself and returns at once. A joiner sends a request and blocks until
// the waiter is finished.
HRESULT EnetDirectPlay::AddLocalPlayer(const std::string &name, vplatform::Event *event, bool hosting,
                                       DPID *id, DPPLAYERCLAIM *claim)
{
    if (hosting) {
        DPID newId;
        {
            std::lock_guard lock(m_mutex);
            newId = m_nextId;
            m_nextId = NextPlayerId(m_nextId);
        }
        m_node.AddPlayer(newId, name, DPPLAYER_LOCAL | DPPLAYER_SESSIONHOST, event, true);
        Post([this, newId, name] { AnnouncePlayer(newId, nullptr, name, DPPLAYER_SESSIONHOST); });
        *id = newId;
        return DP_OK;
    }
    auto waiter = std::make_shared<Waiter>();
    // Without a claim every field is 0, so idPrevious marks a first join and no proof is added.
    const DPPLAYERCLAIM asked = claim ? *claim : DPPLAYERCLAIM{};
    Post([this, waiter, name, event, asked] {
        const std::uint32_t tag = m_nextTag++;
        // Stored under its tag before the request goes out, so an answer cannot arrive ahead of
        // its entry.
        m_pendingCreates[tag] =
            PendingCreate{waiter, name, event, Clock::now() + std::chrono::milliseconds(m_options.joinTimeoutMs),
                          asked.dwPlacedHeard, asked.dwUnplaced};
        wire::CreatePlayer request{tag, name, asked.qwSecret, asked.idPrevious};
        if (asked.idPrevious != 0)
            request.proof = kx::ClaimProof(asked.qwSecret, m_serverSeal.Binding(), asked.idPrevious);
        SendToServer(wire::Encode(request), true, false);
    });
    const HRESULT hr = waiter->Wait();
    // On failure neither the id nor the claim is written.
    if (SUCCEEDED(hr)) {
        *id = waiter->playerId;
        if (claim)
            claim->dwPlacedUnheard = waiter->count;
    }
    return hr;
}

void EnetDirectPlay::LocalPlayerRemoved(DPID id, bool hosting)
{
    const std::string packet =
        hosting ? wire::Encode(wire::PlayerRemoved{id}) : wire::Encode(wire::DestroyPlayer{id});
    Post([this, id, hosting, packet] {
        if (hosting) {
            m_owner.erase(id);
            Relay(nullptr, DPID_ALLPLAYERS, packet, true, Audience::Joined, true);
        } else {
            SendToServer(packet, true, false);
        }
    });
}

// A joiner's backlog toward its host is bounded: past it a guaranteed send
// is refused and a non-guaranteed one is dropped.
HRESULT EnetDirectPlay::Transmit(const Outgoing &m, bool hosting)
{
    if (m.ordered) {
        if (hosting) {
            Post([this, packet = wire::Encode(wire::Ordered{m.from, {m.body}})] { PlaceOrdered(nullptr, packet, 1); });
            return DP_OK;
        }
        // What it costs as a packet of its own; together with others it costs less.
        const std::size_t size = wire::kOrderedHeaderBytes + wire::kOrderedEntryBytes + m.body.size();
        // fetch_add returns the total before the addition, hence the second `+ size`. Reserving
        // first keeps two threads from both taking the last room. With a limit of 1000 and 900
        // queued, 100 bytes pass, while 150 make 1050 and are taken back.
        if (m_serverLink.queuedBytes.fetch_add(size) + size > m_options.maxQueuedBytesPerPeer) {
            m_serverLink.queuedBytes -= size;
            return DPERR_BUSY;
        }
        // The task may run after this call has returned, so it holds its own copy of the text.
        Post([this, from = m.from, body = std::string(m.body), size] { HoldOrdered(from, body, size); });
        return DP_OK;
    }
    std::string packet = m.chat ? wire::Encode(wire::Chat{m.from, m.to, std::string(m.body)})
                                : wire::Encode(wire::Data{m.guaranteed, m.from, m.to, m.body});
    const bool reliable = m.guaranteed;
    if (hosting) {
        Post([this, to = m.to, packet = std::move(packet), reliable] {
            Relay(nullptr, to, packet, reliable, Audience::Players);
        });
        return DP_OK;
    }
    const std::size_t size = packet.size();
    if (m_serverLink.queuedBytes.fetch_add(size) + size > m_options.maxQueuedBytesPerPeer) {
        m_serverLink.queuedBytes -= size;
        // A dropped non-guaranteed message still reports DP_OK, so callers cannot tell it from a
        // sent one.
        return reliable ? DPERR_BUSY : DP_OK;
    }
    Post([this, packet = std::move(packet), reliable] { SendToServer(packet, reliable, true); });
    return DP_OK;
}

// Encoded on the calling thread, so later changes to `info` do not reach this packet.
void EnetDirectPlay::PublishSession(const SessionInfo &info)
{
    Post([this, packet = wire::Encode(wire::SessionDesc{info})] {
        Relay(nullptr, DPID_ALLPLAYERS, packet, true);
    });
}

void EnetDirectPlay::LeaveSession()
{
    RunOnService([this] {
        CloseOnService();
        return DP_OK;
    });
}

} // namespace enet

IDirectPlay4A *CreateEnetDirectPlay(const ServiceOptions &options)
{
    // The caller receives the creator's reference. If Start fails, Release drops that one
    // reference, which frees the object.
    auto *service = new (std::nothrow) enet::EnetDirectPlay(options);
    if (service && !service->Start()) {
        service->Release();
        return nullptr;
    }
    return service;
}

} // namespace netplay
