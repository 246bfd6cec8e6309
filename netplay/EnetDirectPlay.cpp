#include "netplay/EnetDirectPlay.h"

#include "netplay/Address.h"
#include "netplay/Common.h"
#include "netplay/RefCounted.h"
#include "netplay/Wire.h"

#include <enet/enet.h>
#include <enet/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace netplay
{

namespace
{

using Clock = std::chrono::steady_clock;
using wire::Kind;

// Connections a host accepts at once, joined or not: the bound on what
// strangers can make it hold.
constexpr std::size_t kHostPeers = 64;
constexpr std::size_t kMaxPlayersPerPeer = 8;
// Largest packet a peer may send: a full message plus its header.
constexpr std::size_t kMaxPacketSize = kMaxSendSize + 64;
// What ENet may hold for one peer while reassembling or dispatching.
constexpr std::size_t kMaxWaitingData = 4u << 20;
// Kernel buffer of each service socket (the kernel may grant less).
constexpr int kSocketBufferBytes = 2 << 20;
// Bytes handed to ENet per peer at most; the rest waits in our backlog.
// Twice ENet's largest reliable window keeps the link busy.
constexpr std::size_t kEnetBudgetBytes = 128 * 1024;
// Events handled between two flushes of what they produced.
constexpr int kFlushEvery = 32;
// How long the service sleeps when nothing arrives: ENet's own timers
// (resends, pings, time-outs) need a turn this often.
constexpr int kPollMs = 10;
// A search forgets a session that has not answered for this many intervals.
constexpr int kSearchForgetIntervals = 5;
// How long a closing participant waits for its farewells to be taken.
constexpr auto kCloseGrace = std::chrono::milliseconds(300);

std::once_flag g_enetInit;

// A result that an interface call waits for while the service thread
// produces it.
struct Waiter {
    void Finish(HRESULT result, DPID id = 0)
    {
        std::lock_guard lock(mutex);
        if (done)
            return;
        done = true;
        hr = result;
        playerId = id;
        cond.notify_all();
    }
    HRESULT Wait()
    {
        std::unique_lock lock(mutex);
        cond.wait(lock, [this] { return done; });
        return hr;
    }
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    HRESULT hr = DP_OK;
    DPID playerId = 0;
};

// What is on its way to one peer: handed to ENet (not yet acknowledged or
// sent) or waiting in a backlog until ENet has room. ENet walks its whole
// outgoing list on every service call, so it is fed a little at a time
// rather than handed a long queue.
struct Link {
    std::atomic<std::size_t> queuedBytes{0}; // backlog and ENet; read by interface calls
    std::size_t inEnet = 0;                  // service thread only
    std::deque<std::pair<std::string, bool>> backlog;
    void DropBacklog()
    {
        for (const auto &item : backlog)
            queuedBytes -= item.first.size();
        backlog.clear();
    }
};

void OnPacketFreed(ENetPacket *packet)
{
    if (auto *link = static_cast<Link *>(packet->userData)) {
        link->queuedBytes -= packet->dataLength;
        link->inEnet -= packet->dataLength;
    }
}

class EnetDirectPlay;
// The object whose service thread is running here; ENet's intercept hook
// has no context of its own, and each ENet host lives on one thread.
thread_local EnetDirectPlay *t_service = nullptr;

class EnetDirectPlay final : public RefCounted<IDirectPlay4A>
{
public:
    explicit EnetDirectPlay(const ServiceOptions &options) : m_options(options), m_node(options.inbox) {}
    ~EnetDirectPlay() override;
    bool Start();

    HRESULT Close() override;
    HRESULT CreatePlayer(DPID *id, DPNAME *name, vplatform::Event *event, void *data, DWORD dataSize,
                         DWORD flags) override;
    HRESULT DestroyPlayer(DPID id) override;
    HRESULT EnumConnections(const GUID *, LPDPENUMCONNECTIONSCALLBACK callback, void *context, DWORD) override
    {
        return EnumTcpIpConnection(callback, context);
    }
    HRESULT EnumPlayers(GUID *instance, LPDPENUMPLAYERSCALLBACK2 callback, void *context, DWORD) override
    {
        if (instance)
            return DPERR_INVALIDPARAMS; // only the open session's players are known
        return m_node.EnumPlayers(callback, context);
    }
    HRESULT EnumSessions(DPSESSIONDESC2 *desc, DWORD timeout, LPDPENUMSESSIONSCALLBACK2 callback,
                         void *context, DWORD flags) override;
    HRESULT GetPlayerFlags(DPID id, DWORD *flags) override { return m_node.GetPlayerFlags(id, flags); }
    HRESULT GetSessionDesc(void *data, DWORD *size) override { return m_node.GetSessionDesc(data, size); }
    HRESULT InitializeConnection(void *connection, DWORD flags) override;
    HRESULT Open(DPSESSIONDESC2 *desc, DWORD flags) override;
    HRESULT Receive(DPID *from, DPID *to, DWORD flags, void *data, DWORD *size) override
    {
        return m_node.Receive(from, to, flags, data, size);
    }
    HRESULT Send(DPID from, DPID to, DWORD flags, void *data, DWORD size) override;
    HRESULT SendChatMessage(DPID from, DPID to, DWORD flags, DPCHAT *chat) override;
    HRESULT SetSessionDesc(DPSESSIONDESC2 *desc, DWORD flags) override;

    // Service thread: a raw datagram before ENet sees it.
    int OnRawDatagram(ENetHost *host);

private:
    enum class State { Fresh, Initialized, Hosting, Joining, Joined, Lost };
    struct PeerSlot {
        bool joined = false;
        bool cut = false;
        Clock::time_point connectedAt;
        std::set<DPID> players;
        Link link;
        void Reset()
        {
            joined = false;
            cut = false;
            players.clear();
            link.DropBacklog();
        }
    };
    struct PendingCreate {
        std::shared_ptr<Waiter> waiter;
        std::string name;
        vplatform::Event *event;
        Clock::time_point deadline;
    };
    struct Found {
        FoundSession found;
        Clock::time_point seen;
    };

    // ---- hand-over to the service thread ----
    void Post(std::function<void()> work);
    void Wake();
    HRESULT RunOnService(std::function<HRESULT()> work);
    void Run();
    void RunQueued();
    void Tick();

    // ---- interface helpers ----
    HRESULT SessionState(bool *hosting) const;
    void SetState(State s);
    HRESULT DeliverRemotely(bool hosting, DPID to, std::string packet, bool reliable);

    // ---- service thread ----
    bool CreateHost(bool listening);
    void DestroyHost();
    void ConfigurePeer(ENetPeer *peer);
    PeerSlot &Slot(ENetPeer *peer) { return m_slots[peer - m_host->peers]; }
    void OnEvent(ENetEvent &ev);
    // Queues `bytes` for `peer`; false when its bound is reached. With
    // `counted`, the interface call has already added the bytes.
    bool SendCounted(ENetPeer *peer, const std::string &bytes, bool reliable, Link &link, bool counted);
    bool HandToEnet(ENetPeer *peer, const std::string &bytes, bool reliable, Link &link);
    // Moves backlogs into ENet as far as its budget allows.
    void FeedEnet();
    void SendToServer(const std::string &bytes, bool reliable, bool counted);
    // Host: hands `bytes` to every joined peer but `origin` (to == 0) or to
    // the owner of `to`; a peer that cannot take a guaranteed packet is cut.
    void Relay(ENetPeer *origin, DPID to, const std::string &bytes, bool reliable);
    void CutPeer(ENetPeer *peer, bool sendFarewell);
    void RemovePlayerEverywhere(DPID id, ENetPeer *except);
    void OnHostPacket(ENetPeer *peer, const ENetPacket *packet);
    void OnJoinRequest(ENetPeer *peer, wire::Reader &r);
    void OnJoinerPacket(const ENetPacket *packet);
    void LoseSession();
    // The join under way failed: forget the connection, tell the caller.
    void AbortJoin(HRESULT hr);
    void FailPending(HRESULT hr);
    HRESULT CloseOnService();

    const ServiceOptions m_options;
    SessionNode m_node;

    mutable std::mutex m_mutex; // guards the fields down to the queue
    State m_state = State::Fresh;
    ENetAddress m_target{};
    std::vector<Found> m_found;
    bool m_searching = false;
    std::uint32_t m_searchNonce = 0;
    DPID m_nextId = FirstPlayerId();

    std::mutex m_queueMutex;
    std::vector<std::function<void()>> m_queue;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_wakePending{false};
    int m_wakePipe[2] = {-1, -1};
    // What a joiner has on its way to its host.
    Link m_serverLink;

    // Service thread only.
    ENetHost *m_host = nullptr;
    bool m_listening = false;
    std::unique_ptr<PeerSlot[]> m_slots;
    std::map<DPID, ENetPeer *> m_owner; // host: who owns each player; null = the host itself
    ENetPeer *m_server = nullptr;       // joiner: the connection to the host
    std::shared_ptr<Waiter> m_joinWaiter;
    Clock::time_point m_joinDeadline;
    std::map<std::uint32_t, PendingCreate> m_pendingCreates;
    std::uint32_t m_nextTag = 1;
    Clock::time_point m_nextSearch;
};

int Intercept(ENetHost *host, ENetEvent *)
{
    return t_service ? t_service->OnRawDatagram(host) : 0;
}

// ---------------------------------------------------------------------------
// Thread and hand-over

bool EnetDirectPlay::Start()
{
    std::call_once(g_enetInit, [] { enet_initialize(); });
    if (pipe2(m_wakePipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

EnetDirectPlay::~EnetDirectPlay()
{
    if (m_thread.joinable()) {
        Close();
        m_stop = true;
        Wake();
        m_thread.join();
    }
    for (int fd : m_wakePipe)
        if (fd >= 0)
            ::close(fd);
}

void EnetDirectPlay::Post(std::function<void()> work)
{
    {
        std::lock_guard lock(m_queueMutex);
        m_queue.push_back(std::move(work));
    }
    Wake();
}

void EnetDirectPlay::Wake()
{
    // One byte in the pipe is enough to end the poll; skip the system call
    // while one is already on its way.
    if (!m_wakePending.exchange(true)) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakePipe[1], &byte, 1);
    }
}

HRESULT EnetDirectPlay::RunOnService(std::function<HRESULT()> work)
{
    auto waiter = std::make_shared<Waiter>();
    Post([waiter, work = std::move(work)] { waiter->Finish(work()); });
    return waiter->Wait();
}

void EnetDirectPlay::Run()
{
    t_service = this;
    while (!m_stop) {
        m_wakePending = false;
        char drain[64];
        while (::read(m_wakePipe[0], drain, sizeof drain) > 0) {
        }
        RunQueued();
        if (m_host) {
            // ENet hands out queued events before it sends anything, so a
            // long queue would hold back acknowledgements and relayed
            // packets until its end: flush every few events.
            ENetEvent ev;
            for (int handled = 1; m_host && enet_host_service(m_host, &ev, 0) > 0; ++handled) {
                OnEvent(ev);
                if (m_host && handled % kFlushEvery == 0)
                    enet_host_flush(m_host);
            }
            FeedEnet();
            if (m_host)
                enet_host_flush(m_host);
        }
        Tick();
        if (m_stop)
            break;
        pollfd fds[2] = {{m_wakePipe[0], POLLIN, 0}, {-1, POLLIN, 0}};
        nfds_t count = 1;
        if (m_host) {
            fds[1].fd = m_host->socket;
            count = 2;
        }
        ::poll(fds, count, kPollMs);
    }
    RunQueued(); // nothing may be left waiting
    CloseOnService();
    t_service = nullptr;
}

void EnetDirectPlay::RunQueued()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(m_queueMutex);
        work.swap(m_queue);
    }
    for (auto &w : work)
        w();
}

// Deadlines and the search's repeated question.
void EnetDirectPlay::Tick()
{
    const auto now = Clock::now();
    if (m_listening && m_host) {
        for (std::size_t i = 0; i < m_host->peerCount; ++i) {
            ENetPeer *peer = &m_host->peers[i];
            if (peer->state == ENET_PEER_STATE_CONNECTED && !m_slots[i].joined && !m_slots[i].cut &&
                now - m_slots[i].connectedAt > std::chrono::milliseconds(m_options.joinTimeoutMs)) {
                enet_peer_disconnect_now(peer, 0); // connected but never asked to join
                m_slots[i].Reset();
            }
        }
    }
    // ENet notices a silent peer only when a resend falls due, and resends
    // back off; a peer that has sent nothing (not even the answer to ENet's
    // half-second ping) for the whole time-out is gone, whatever the
    // resend schedule says.
    if (m_host) {
        for (std::size_t i = 0; m_host && i < m_host->peerCount; ++i) {
            ENetPeer *peer = &m_host->peers[i];
            if (peer->state != ENET_PEER_STATE_CONNECTED ||
                ENET_TIME_DIFFERENCE(m_host->serviceTime, peer->lastReceiveTime) <= m_options.peerTimeoutMs)
                continue;
            enet_peer_reset(peer);
            if (m_listening)
                CutPeer(peer, false);
            else if (peer == m_server)
                LoseSession();
        }
    }
    if (m_joinWaiter && now > m_joinDeadline)
        AbortJoin(DPERR_TIMEOUT);
    for (auto it = m_pendingCreates.begin(); it != m_pendingCreates.end();) {
        if (now > it->second.deadline) {
            it->second.waiter->Finish(DPERR_TIMEOUT);
            it = m_pendingCreates.erase(it);
        } else {
            ++it;
        }
    }
    bool searching;
    ENetAddress target;
    std::uint32_t nonce;
    {
        std::lock_guard lock(m_mutex);
        searching = m_searching && m_state == State::Initialized;
        target = m_target;
        nonce = m_searchNonce;
    }
    if (searching && now >= m_nextSearch) {
        if (!m_host && !CreateHost(false))
            return;
        if (m_listening)
            return;
        const std::string request = wire::EncodeEnumRequest({nonce, GUID_NULL});
        ENetBuffer buffer{const_cast<char *>(request.data()), request.size()};
        enet_socket_send(m_host->socket, &target, &buffer, 1);
        m_nextSearch = now + std::chrono::milliseconds(m_options.searchIntervalMs);
    }
}

// ---------------------------------------------------------------------------
// ENet hosts and peers (service thread)

bool EnetDirectPlay::CreateHost(bool listening)
{
    DestroyHost();
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    address.port = listening ? m_options.port : 0;
    if (!m_options.bindAddress.empty() &&
        enet_address_set_host_ip(&address, m_options.bindAddress.c_str()) != 0)
        return false;
    const std::size_t peers = listening ? kHostPeers : 1;
    m_host = enet_host_create(&address, peers, 1, 0, 0);
    if (!m_host)
        return false;
    // Room for a burst while this thread waits for the processor: a
    // datagram the kernel drops costs a reliable packet a resend after a
    // backed-off time-out (seconds of silence) and an unreliable one its life.
    enet_socket_set_option(m_host->socket, ENET_SOCKOPT_RCVBUF, kSocketBufferBytes);
    enet_socket_set_option(m_host->socket, ENET_SOCKOPT_SNDBUF, kSocketBufferBytes);
    m_host->intercept = &Intercept;
    m_host->maximumPacketSize = kMaxPacketSize;
    m_host->maximumWaitingData = kMaxWaitingData;
    m_host->duplicatePeers = peers;
    m_listening = listening;
    m_slots = std::make_unique<PeerSlot[]>(peers);
    return true;
}

void EnetDirectPlay::DestroyHost()
{
    if (m_host)
        enet_host_destroy(m_host); // frees every packet: the counters settle
    m_host = nullptr;
    m_listening = false;
    m_server = nullptr;
    m_serverLink.DropBacklog();
    m_slots.reset();
    m_owner.clear();
}

void EnetDirectPlay::ConfigurePeer(ENetPeer *peer)
{
    // ENet pings a quiet peer every 500 ms; a peer that stops answering is
    // dropped after the time-out, well inside the ten seconds a participant
    // may wait to learn that someone has gone.
    const unsigned limit = m_options.peerTimeoutMs;
    enet_peer_timeout(peer, 0, limit / 2, limit);
    // ENet stamps this on acknowledgements only; count the handshake as
    // having heard from the peer, for the watchdog in Tick.
    peer->lastReceiveTime = m_host->serviceTime;
    // ENet's throttle guesses congestion from round-trip jitter and drops
    // unreliable packets when it thinks the link is overloaded; on loopback
    // and LANs it misjudges and drops everything. Keep it wide open.
    enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE,
                                 0);
}

bool EnetDirectPlay::SendCounted(ENetPeer *peer, const std::string &bytes, bool reliable, Link &link,
                                 bool counted)
{
    if (!counted) {
        if (link.queuedBytes.load() + bytes.size() > m_options.maxQueuedBytesPerPeer)
            return false;
        link.queuedBytes += bytes.size();
    }
    if (link.backlog.empty() && link.inEnet < kEnetBudgetBytes)
        return HandToEnet(peer, bytes, reliable, link);
    link.backlog.emplace_back(bytes, reliable);
    return true;
}

bool EnetDirectPlay::HandToEnet(ENetPeer *peer, const std::string &bytes, bool reliable, Link &link)
{
    ENetPacket *packet =
        enet_packet_create(bytes.data(), bytes.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (!packet) {
        link.queuedBytes -= bytes.size();
        return false;
    }
    packet->userData = &link;
    packet->freeCallback = &OnPacketFreed;
    link.inEnet += bytes.size();
    if (enet_peer_send(peer, 0, packet) < 0) {
        enet_packet_destroy(packet); // gives the bytes back through the callback
        return false;
    }
    return true;
}

void EnetDirectPlay::FeedEnet()
{
    auto feed = [this](ENetPeer *peer, Link &link) {
        while (!link.backlog.empty() && link.inEnet < kEnetBudgetBytes) {
            auto [bytes, reliable] = std::move(link.backlog.front());
            link.backlog.pop_front();
            if (!HandToEnet(peer, bytes, reliable, link) && reliable && m_listening) {
                CutPeer(peer, true);
                return;
            }
        }
    };
    if (m_listening) {
        for (std::size_t i = 0; m_host && i < m_host->peerCount; ++i)
            if (!m_slots[i].link.backlog.empty() && m_host->peers[i].state == ENET_PEER_STATE_CONNECTED)
                feed(&m_host->peers[i], m_slots[i].link);
    } else if (m_server) {
        feed(m_server, m_serverLink);
    }
}

void EnetDirectPlay::SendToServer(const std::string &bytes, bool reliable, bool counted)
{
    bool joined;
    {
        std::lock_guard lock(m_mutex);
        joined = m_state == State::Joined || m_state == State::Joining;
    }
    if (!m_server || !joined) {
        if (counted)
            m_serverLink.queuedBytes -= bytes.size();
        return;
    }
    SendCounted(m_server, bytes, reliable, m_serverLink, counted);
}

void EnetDirectPlay::OnEvent(ENetEvent &ev)
{
    switch (ev.type) {
    case ENET_EVENT_TYPE_CONNECT:
        ConfigurePeer(ev.peer);
        if (m_listening) {
            PeerSlot &slot = Slot(ev.peer);
            slot.Reset();
            slot.connectedAt = Clock::now();
        } else if (ev.peer == m_server) {
            const SessionInfo info = m_node.Session();
            SendToServer(wire::Writer(Kind::JoinRequest)
                             .U16(wire::kProtocolVersion)
                             .Guid(info.instance)
                             .Guid(info.application)
                             .Data(),
                         true, false);
        }
        break;
    case ENET_EVENT_TYPE_RECEIVE:
        if (m_listening)
            OnHostPacket(ev.peer, ev.packet);
        else if (ev.peer == m_server)
            OnJoinerPacket(ev.packet);
        enet_packet_destroy(ev.packet);
        break;
    case ENET_EVENT_TYPE_DISCONNECT:
        if (m_listening)
            CutPeer(ev.peer, false);
        else if (ev.peer == m_server)
            LoseSession();
        break;
    case ENET_EVENT_TYPE_NONE:
        break;
    }
}

int EnetDirectPlay::OnRawDatagram(ENetHost *host)
{
    const void *data = host->receivedData;
    const std::size_t size = host->receivedDataLength;
    if (!wire::LooksLikeEnumDatagram(data, size))
        return 0; // ENet's own (ENet drops what it cannot parse)
    if (m_listening) {
        const auto request = wire::DecodeEnumRequest(data, size);
        if (!request || !m_node.IsOpen())
            return 1;
        wire::EnumReply reply;
        reply.nonce = request->nonce;
        reply.session = m_node.Session();
        reply.currentPlayers = static_cast<DWORD>(m_node.PlayerCount());
        if (request->application != GUID_NULL && request->application != reply.session.application)
            return 1;
        const std::string bytes = wire::EncodeEnumReply(reply);
        ENetBuffer buffer{const_cast<char *>(bytes.data()), bytes.size()};
        enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
        return 1;
    }
    const auto reply = wire::DecodeEnumReply(data, size);
    std::lock_guard lock(m_mutex);
    if (!reply || !m_searching || reply->nonce != m_searchNonce)
        return 1;
    const auto now = Clock::now();
    for (Found &f : m_found) {
        if (f.found.session.instance == reply->session.instance) {
            f = Found{{reply->session, reply->currentPlayers}, now};
            return 1;
        }
    }
    if (m_found.size() < 64)
        m_found.push_back(Found{{reply->session, reply->currentPlayers}, now});
    return 1;
}

// ---------------------------------------------------------------------------
// Host side (service thread)

void EnetDirectPlay::Relay(ENetPeer *origin, DPID to, const std::string &bytes, bool reliable)
{
    if (!m_listening)
        return;
    auto deliver = [&](ENetPeer *peer) {
        PeerSlot &slot = Slot(peer);
        if (!slot.joined || slot.cut || peer->state != ENET_PEER_STATE_CONNECTED)
            return;
        if (!SendCounted(peer, bytes, reliable, slot.link, false) && reliable)
            CutPeer(peer, true); // it cannot keep up; a guaranteed message must not vanish
    };
    if (to == DPID_ALLPLAYERS) {
        for (std::size_t i = 0; i < m_host->peerCount; ++i)
            if (&m_host->peers[i] != origin)
                deliver(&m_host->peers[i]);
        return;
    }
    auto it = m_owner.find(to);
    if (it != m_owner.end() && it->second && it->second != origin)
        deliver(it->second);
}

void EnetDirectPlay::CutPeer(ENetPeer *peer, bool sendFarewell)
{
    PeerSlot &slot = Slot(peer);
    if (sendFarewell) {
        if (slot.cut)
            return;
        slot.cut = true;
        enet_peer_disconnect(peer, 0); // also drops whatever was still queued for it
        slot.link.DropBacklog();
    }
    slot.joined = false;
    std::set<DPID> players;
    players.swap(slot.players);
    for (DPID id : players)
        RemovePlayerEverywhere(id, peer);
    if (!sendFarewell)
        slot.Reset(); // the connection is gone: the slot is free again
}

void EnetDirectPlay::RemovePlayerEverywhere(DPID id, ENetPeer *except)
{
    m_owner.erase(id);
    m_node.RemovePlayer(id);
    Relay(except, DPID_ALLPLAYERS, wire::Writer(Kind::PlayerRemoved).U32(id).Data(), true);
}

void EnetDirectPlay::OnHostPacket(ENetPeer *peer, const ENetPacket *packet)
{
    PeerSlot &slot = Slot(peer);
    if (slot.cut)
        return;
    wire::Reader r(packet->data, packet->dataLength);
    const auto kind = static_cast<Kind>(r.U8());
    const bool reliable = packet->flags & ENET_PACKET_FLAG_RELIABLE;
    if (kind == Kind::JoinRequest) {
        OnJoinRequest(peer, r);
        return;
    }
    if (!slot.joined)
        return;
    auto owns = [&](DPID id) { return slot.players.count(id) != 0; };
    auto known = [&](DPID id) { return id == DPID_ALLPLAYERS || m_owner.count(id) != 0; };
    auto hostLocal = [&](DPID id) {
        auto it = m_owner.find(id);
        return id == DPID_ALLPLAYERS || (it != m_owner.end() && it->second == nullptr);
    };
    switch (kind) {
    case Kind::Data: {
        const DPID from = r.U32();
        const DPID to = r.U32();
        const std::string_view body = r.Rest();
        if (!r.Ok() || body.empty() || body.size() > kMaxSendSize || !owns(from) || !known(to))
            return;
        if (hostLocal(to) &&
            m_node.DeliverMessage(from, to, body.data(), body.size(), reliable) == Delivery::Overflow) {
            CutPeer(peer, true);
            return;
        }
        Relay(peer, to, std::string(reinterpret_cast<const char *>(packet->data), packet->dataLength),
              reliable);
        return;
    }
    case Kind::Chat: {
        const DPID from = r.U32();
        const DPID to = r.U32();
        const std::string text = r.Text(kMaxChatBytes);
        if (!r.AtEnd() || !owns(from) || !known(to))
            return;
        if (hostLocal(to) && m_node.DeliverChat(from, to, text) == Delivery::Overflow) {
            CutPeer(peer, true);
            return;
        }
        Relay(peer, to, wire::Writer(Kind::Chat).U32(from).U32(to).Text(text).Data(), true);
        return;
    }
    case Kind::CreatePlayer: {
        const std::uint32_t tag = r.U32();
        const std::string name = r.Text(kMaxNameBytes);
        if (!r.AtEnd())
            return;
        const SessionInfo info = m_node.Session();
        DPID id = 0;
        HRESULT hr = DP_OK;
        if (slot.players.size() >= kMaxPlayersPerPeer ||
            (info.maxPlayers != 0 && m_node.PlayerCount() >= info.maxPlayers)) {
            hr = DPERR_CANTADDPLAYER;
        } else {
            {
                std::lock_guard lock(m_mutex);
                id = m_nextId;
                m_nextId = NextPlayerId(m_nextId);
            }
            if (m_node.AddPlayer(id, name, 0, nullptr, true) == Delivery::Overflow) {
                m_node.RemovePlayer(id);
                CutPeer(peer, true);
                return;
            }
            m_owner[id] = peer;
            slot.players.insert(id);
        }
        SendCounted(peer, wire::Writer(Kind::CreatePlayerReply).U32(tag).U32(hr).U32(id).Data(), true,
                    slot.link, false);
        if (hr == DP_OK)
            Relay(peer, DPID_ALLPLAYERS,
                  wire::Writer(Kind::PlayerAdded).U32(id).U32(0).U8(1).Text(name).Data(), true);
        return;
    }
    case Kind::DestroyPlayer: {
        const DPID id = r.U32();
        if (!r.AtEnd() || !owns(id))
            return;
        slot.players.erase(id);
        RemovePlayerEverywhere(id, peer);
        return;
    }
    default:
        return; // nothing else is a joiner's to send
    }
}

void EnetDirectPlay::OnJoinRequest(ENetPeer *peer, wire::Reader &r)
{
    PeerSlot &slot = Slot(peer);
    const std::uint16_t version = r.U16();
    const GUID instance = r.Guid();
    const GUID application = r.Guid();
    if (!r.AtEnd() || slot.joined)
        return;
    const SessionInfo info = m_node.Session();
    // Joined connections that have not created their player yet hold a
    // place too, so that two joins at once cannot overfill the session.
    std::size_t waiting = 0;
    for (std::size_t i = 0; i < m_host->peerCount; ++i)
        if (m_slots[i].joined && m_slots[i].players.empty())
            ++waiting;
    HRESULT refusal = DP_OK;
    if (version != wire::kProtocolVersion)
        refusal = DPERR_UNAVAILABLE;
    else if (instance != info.instance || application != info.application)
        refusal = DPERR_NOSESSIONS;
    else if (!AcceptsNewPlayer(info, m_node.PlayerCount() + waiting))
        refusal = DPERR_NONEWPLAYERS;
    if (refusal != DP_OK) {
        SendCounted(peer, wire::Writer(Kind::JoinRefuse).U32(refusal).Data(), true, slot.link, false);
        enet_peer_disconnect_later(peer, 0);
        slot.cut = true;
        return;
    }
    // The players already there, then the acceptance: the joiner knows the
    // whole session by the time its Open returns.
    for (const auto &p : m_node.Snapshot())
        SendCounted(peer,
                    wire::Writer(Kind::PlayerAdded)
                        .U32(p.id)
                        .U32(p.flags & DPPLAYER_SESSIONHOST)
                        .U8(0)
                        .Text(p.name)
                        .Data(),
                    true, slot.link, false);
    SendCounted(peer, wire::Writer(Kind::JoinAccept).Session(info).Data(), true, slot.link, false);
    slot.joined = true;
}

// ---------------------------------------------------------------------------
// Joiner side (service thread)

void EnetDirectPlay::OnJoinerPacket(const ENetPacket *packet)
{
    wire::Reader r(packet->data, packet->dataLength);
    const auto kind = static_cast<Kind>(r.U8());
    const bool reliable = packet->flags & ENET_PACKET_FLAG_RELIABLE;
    State state;
    {
        std::lock_guard lock(m_mutex);
        state = m_state;
    }
    if (state != State::Joining && state != State::Joined)
        return;
    Delivery delivery = Delivery::Queued;
    switch (kind) {
    case Kind::PlayerAdded: {
        const DPID id = r.U32();
        const DWORD flags = r.U32() & DPPLAYER_SESSIONHOST;
        const bool announce = r.U8() != 0;
        const std::string name = r.Text(kMaxNameBytes);
        if (!r.AtEnd() || id == DPID_ALLPLAYERS || m_node.HasPlayer(id))
            return;
        delivery = m_node.AddPlayer(id, name, flags, nullptr, announce);
        break;
    }
    case Kind::PlayerRemoved: {
        const DPID id = r.U32();
        if (r.AtEnd())
            m_node.RemovePlayer(id);
        return;
    }
    case Kind::JoinAccept: {
        SessionInfo info = r.Session();
        if (!r.AtEnd() || state != State::Joining || !m_joinWaiter)
            return;
        m_node.SetSession(info);
        SetState(State::Joined);
        m_joinWaiter->Finish(DP_OK);
        m_joinWaiter.reset();
        return;
    }
    case Kind::JoinRefuse: {
        HRESULT hr = static_cast<HRESULT>(r.U32());
        if (!r.AtEnd() || state != State::Joining || !m_joinWaiter)
            return;
        AbortJoin(SUCCEEDED(hr) ? DPERR_GENERIC : hr);
        return;
    }
    case Kind::CreatePlayerReply: {
        const std::uint32_t tag = r.U32();
        const HRESULT hr = static_cast<HRESULT>(r.U32());
        const DPID id = r.U32();
        if (!r.AtEnd())
            return;
        auto it = m_pendingCreates.find(tag);
        if (it == m_pendingCreates.end()) {
            // Its caller gave up waiting: the host must not keep the player.
            if (hr == DP_OK)
                SendToServer(wire::Writer(Kind::DestroyPlayer).U32(id).Data(), true, false);
            return;
        }
        PendingCreate pending = std::move(it->second);
        m_pendingCreates.erase(it);
        if (hr == DP_OK && id != DPID_ALLPLAYERS && !m_node.HasPlayer(id)) {
            m_node.AddPlayer(id, pending.name, DPPLAYER_LOCAL, pending.event, true);
            pending.waiter->Finish(DP_OK, id);
        } else {
            pending.waiter->Finish(FAILED(hr) ? hr : DPERR_CANTADDPLAYER);
        }
        return;
    }
    case Kind::Data: {
        const DPID from = r.U32();
        const DPID to = r.U32();
        const std::string_view body = r.Rest();
        if (!r.Ok() || body.empty())
            return;
        delivery = m_node.DeliverMessage(from, to, body.data(), body.size(), reliable);
        break;
    }
    case Kind::Chat: {
        const DPID from = r.U32();
        const DPID to = r.U32();
        const std::string text = r.Text(kMaxChatBytes);
        if (!r.AtEnd())
            return;
        delivery = m_node.DeliverChat(from, to, text);
        break;
    }
    case Kind::SessionDesc: {
        const SessionInfo info = r.Session();
        if (r.AtEnd())
            m_node.SetSession(info);
        return;
    }
    default:
        return;
    }
    if (delivery == Delivery::Overflow) {
        // Our players are not reading: we cannot hold what is guaranteed.
        enet_peer_disconnect_now(m_server, 0);
        LoseSession();
    }
}

void EnetDirectPlay::AbortJoin(HRESULT hr)
{
    if (m_server)
        enet_peer_reset(m_server);
    m_server = nullptr;
    m_serverLink.DropBacklog();
    m_node.End();
    SetState(State::Initialized);
    if (m_joinWaiter)
        m_joinWaiter->Finish(hr);
    m_joinWaiter.reset();
}

void EnetDirectPlay::LoseSession()
{
    State state;
    {
        std::lock_guard lock(m_mutex);
        state = m_state;
    }
    if (state == State::Joining) {
        AbortJoin(DPERR_NOCONNECTION);
        return;
    }
    m_server = nullptr;
    m_serverLink.DropBacklog();
    if (state != State::Joined)
        return;
    SetState(State::Lost);
    m_node.DeliverSessionLost();
    FailPending(DPERR_SESSIONLOST);
}

void EnetDirectPlay::FailPending(HRESULT hr)
{
    if (m_joinWaiter)
        m_joinWaiter->Finish(hr);
    m_joinWaiter.reset();
    for (auto &[tag, pending] : m_pendingCreates)
        pending.waiter->Finish(hr);
    m_pendingCreates.clear();
}

HRESULT EnetDirectPlay::CloseOnService()
{
    if (m_host) {
        // Say goodbye so that the others learn it at once rather than after
        // the keep-alive time-out, and give the farewells a moment to go.
        std::size_t leaving = 0;
        for (std::size_t i = 0; i < m_host->peerCount; ++i) {
            ENetPeer *peer = &m_host->peers[i];
            if (peer->state == ENET_PEER_STATE_CONNECTED) {
                enet_peer_disconnect(peer, 0);
                ++leaving;
            }
        }
        const auto deadline = Clock::now() + kCloseGrace;
        ENetEvent ev;
        while (leaving > 0 && Clock::now() < deadline && enet_host_service(m_host, &ev, 10) >= 0) {
            if (ev.type == ENET_EVENT_TYPE_DISCONNECT)
                --leaving;
            else if (ev.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(ev.packet);
        }
        enet_host_flush(m_host);
    }
    DestroyHost();
    FailPending(DPERR_NOCONNECTION);
    m_node.End();
    std::lock_guard lock(m_mutex);
    m_searching = false;
    m_found.clear();
    if (m_state != State::Fresh)
        m_state = State::Initialized;
    return DP_OK;
}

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

} // namespace

IDirectPlay4A *CreateEnetDirectPlay(const ServiceOptions &options)
{
    auto *service = new (std::nothrow) EnetDirectPlay(options);
    if (service && !service->Start()) {
        service->Release();
        return nullptr;
    }
    return service;
}

} // namespace netplay
