// The network service's thread: the hand-over of work from interface calls,
// the service loop and its deadlines.

#include "netplay/EnetService.h"

#include <enet/time.h>

#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace netplay::enet
{

namespace
{
std::once_flag g_enetInit;
// The object whose service thread is running here; ENet's intercept hook
// has no context of its own, and each ENet host lives on one thread.
thread_local EnetDirectPlay *t_service = nullptr;
} // namespace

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
        bool moreWaiting = false;
        if (m_host) {
            // ENet hands out queued events before it sends anything, so a
            // long queue would hold back acknowledgements and relayed
            // packets until its end: flush every few events. A turn takes
            // a bounded number, so that a peer sending without pause cannot
            // hold back our own sends and deadlines.
            ENetEvent ev;
            int handled = 0;
            while (m_host && handled < kEventsPerTurn && enet_host_service(m_host, &ev, 0) > 0) {
                OnEvent(ev);
                if (m_host && ++handled % kFlushEvery == 0)
                    enet_host_flush(m_host);
            }
            moreWaiting = handled == kEventsPerTurn;
            if (m_host)
                FlushOrdered();
            PaceLinks();
            FeedEnet();
            if (m_host)
                enet_host_flush(m_host);
        }
        Tick();
        if (m_stop)
            break;
        if (moreWaiting)
            continue;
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
        DropIdleConnections(now);
        AdmissionTick(now);
        UpdatePeerShare();
        ForgetOldClaims(now);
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
                LoseSession(DPLOST_CONNECTION);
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
    const bool initialized = GetState() == State::Initialized;
    {
        std::lock_guard lock(m_mutex);
        searching = m_searching && initialized;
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

// A host's connections that hold a place without taking part: handshakes
// never completed (a forged or abandoned connect), connections that do not
// ask to join, and joined ones without a player.
void EnetDirectPlay::DropIdleConnections(Clock::time_point now)
{
    const auto handshakeLimit = std::chrono::milliseconds(m_options.handshakeTimeoutMs);
    const auto joinLimit = std::chrono::milliseconds(m_options.joinTimeoutMs);
    const auto askLimit = std::chrono::milliseconds(m_options.askToJoinMs);
    for (std::size_t i = 0; m_host && i < m_host->peerCount; ++i) {
        ENetPeer *peer = &m_host->peers[i];
        PeerSlot &slot = m_slots[i];
        if (peer->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) {
            if (!slot.halfOpen) {
                slot.halfOpen = true;
                slot.halfOpenSince = now;
            } else if (now - slot.halfOpenSince > handshakeLimit) {
                enet_peer_reset(peer); // silently: nothing more goes to a source that may be forged
                slot.halfOpen = false;
            }
            continue;
        }
        slot.halfOpen = false;
        if (peer->state != ENET_PEER_STATE_CONNECTED || slot.cut)
            continue;
        // Connected but never asked to join, or never answered the host's share.
        const bool silent =
            !slot.joined && (slot.proving ? slot.challengeSent && now - slot.challengeDue > askLimit
                                          : now - slot.connectedAt > askLimit);
        if (silent || (!slot.joined && now - slot.connectedAt > joinLimit)) {
            enet_peer_disconnect_now(peer, 0);
            slot.Reset();
        } else if (slot.joined && slot.players.empty() && now - slot.idleSince > joinLimit) {
            CutPeer(peer, true); // joined but never created a player (or left it)
        }
    }
}

// Called for a connect datagram: when every connection of the host is
// taken, the half-open one that has waited longest makes room, so that a
// flood of connects that never complete cannot keep real joiners out. A
// connect that finds no room (all connections joined, or its address holds
// all it may) is answered with a refusal at once: ENet would drop it
// silently and leave the joiner waiting for its time-out.
void EnetDirectPlay::MakeRoomForConnect(ENetHost *host)
{
    const ENetAddress &from = host->receivedAddress;
    ENetPeer *oldest = nullptr;
    bool free = false;
    std::size_t fromAddress = 0;
    for (std::size_t i = 0; i < m_host->peerCount; ++i) {
        ENetPeer *peer = &m_host->peers[i];
        if (peer->state == ENET_PEER_STATE_DISCONNECTED) {
            free = true;
            continue;
        }
        if (peer->address.host == from.host && peer->address.port == from.port)
            return; // a repeated connect of a connection there already
        if (peer->address.host == from.host)
            ++fromAddress;
        if (peer->state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT)
            continue;
        const PeerSlot &slot = m_slots[i];
        if (!oldest ||
            (slot.halfOpen && (!Slot(oldest).halfOpen || slot.halfOpenSince < Slot(oldest).halfOpenSince)))
            oldest = peer;
    }
    if (fromAddress < kPeersPerAddress) {
        if (free)
            return;
        if (oldest) {
            enet_peer_reset(oldest);
            Slot(oldest).halfOpen = false;
            return;
        }
    }
    wire::ConnectRefusal refusal;
    const std::size_t idAt = ConnectCommandOffset(host->receivedData, host->receivedDataLength) +
                             offsetof(ENetProtocolConnect, connectID);
    std::memcpy(refusal.connectId.data(), static_cast<const std::uint8_t *>(host->receivedData) + idAt,
                refusal.connectId.size());
    const std::string bytes = wire::EncodeConnectRefusal(refusal);
    ENetBuffer buffer{const_cast<char *>(bytes.data()), bytes.size()};
    enet_socket_send(host->socket, &from, &buffer, 1);
}

} // namespace netplay::enet
