// The network service's ENet hosts and peers: creating them, feeding them
// what is queued for each peer, and the events and raw datagrams they bring.

#include "netplay/EnetService.h"

#include <cstring>

namespace netplay::enet
{

void OnPacketFreed(ENetPacket *packet)
{
    if (auto *link = static_cast<Link *>(packet->userData)) {
        link->queuedBytes -= packet->dataLength;
        link->inEnet -= packet->dataLength;
        link->delivered += packet->dataLength;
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
    // ENet allows broadcasts; a search must reach only the address asked.
    enet_socket_set_option(m_host->socket, ENET_SOCKOPT_BROADCAST, 0);
    m_host->intercept = &Intercept;
    m_host->maximumPacketSize = kMaxPacketSize;
    m_host->maximumWaitingData = kMaxWaitingData;
    m_host->duplicatePeers = listening ? kPeersPerAddress : 1;
    m_listening = listening;
    m_slots = std::make_unique<PeerSlot[]>(peers);
    m_peerShare = m_options.maxQueuedBytesPerPeer;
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
    m_serverSeal.Stop();
    m_joinHalf.reset();
    m_slots.reset();
    m_owner.clear();
    m_claims.clear();
    m_orderedUnplaced = 0;
}

void EnetDirectPlay::ConfigurePeer(ENetPeer *peer)
{
    // ENet pings a quiet peer every 500 ms; a peer that sends nothing for
    // the time-out is dropped by the watchdog in Tick. ENet's own time-out
    // counts backlog on a slow link, and is left far out.
    enet_peer_timeout(peer, 0, kEnetBacklogTimeoutMs, kEnetBacklogTimeoutMs);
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
                                 bool counted, bool own)
{
    if (!counted) {
        const std::size_t limit = m_listening ? m_peerShare : m_options.maxQueuedBytesPerPeer;
        if (link.queuedBytes.load() + bytes.size() > limit)
            return false;
        link.queuedBytes += bytes.size();
    }
    const bool first = own ? link.ownBacklog.empty() : !link.Waiting();
    if (first && link.inEnet < link.pacer.Window())
        return HandToEnet(peer, bytes, reliable, link);
    if (!reliable) {
        // A non-guaranteed message that does not fit now is dropped: it
        // must not wait in front of the guaranteed ones behind it.
        link.queuedBytes -= bytes.size();
        return true;
    }
    (own ? link.ownBacklog : link.backlog).push_back(bytes);
    return true;
}

void EnetDirectPlay::UpdatePeerShare()
{
    std::size_t joined = 0;
    for (std::size_t i = 0; m_listening && i < m_host->peerCount; ++i)
        joined += m_slots[i].joined ? 1 : 0;
    m_peerShare = std::min(m_options.maxQueuedBytesPerPeer,
                           m_options.maxQueuedBytesTotal / std::max<std::size_t>(joined, 1));
}

bool EnetDirectPlay::HandToEnet(ENetPeer *peer, const std::string &bytes, bool reliable, Link &link)
{
    ENetPacket *packet = NewPacket(peer, bytes, reliable);
    if (!packet) {
        link.queuedBytes -= bytes.size();
        return false;
    }
    // A sealed packet is larger than the bytes counted for it.
    link.queuedBytes += packet->dataLength - bytes.size();
    packet->userData = &link;
    packet->freeCallback = &OnPacketFreed;
    link.inEnet += packet->dataLength;
    if (enet_peer_send(peer, 0, packet) < 0) {
        enet_packet_destroy(packet); // gives the bytes back through the callback
        return false;
    }
    return true;
}

void EnetDirectPlay::FeedEnet()
{
    auto feed = [this](ENetPeer *peer, Link &link) {
        while (link.Waiting() && link.inEnet < link.pacer.Window()) {
            auto &queue = link.ownBacklog.empty() ? link.backlog : link.ownBacklog;
            const std::string bytes = std::move(queue.front());
            queue.pop_front();
            if (!HandToEnet(peer, bytes, true, link) && m_listening) {
                CutPeer(peer, true);
                return;
            }
        }
    };
    if (m_listening) {
        for (std::size_t i = 0; m_host && i < m_host->peerCount; ++i)
            if (m_slots[i].link.Waiting() && m_host->peers[i].state == ENET_PEER_STATE_CONNECTED)
                feed(&m_host->peers[i], m_slots[i].link);
    } else if (m_server) {
        feed(m_server, m_serverLink);
    }
}

void EnetDirectPlay::SendToServer(const std::string &bytes, bool reliable, bool counted)
{
    const State state = GetState();
    const bool joined = state == State::Joined || state == State::Joining;
    if (!m_server || !joined) {
        if (counted)
            m_serverLink.queuedBytes -= bytes.size();
        return;
    }
    SendCounted(m_server, bytes, reliable, m_serverLink, counted, false);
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
            AdmitConnection(ev.peer);
        } else if (ev.peer == m_server) {
            SendJoinRequest();
        }
        break;
    case ENET_EVENT_TYPE_RECEIVE:
        // A packet that does not open is dropped (and counted).
        if (Unseal(ev.peer, ev.packet)) {
            if (m_listening)
                OnHostPacket(ev.peer, ev.packet);
            else if (ev.peer == m_server)
                OnJoinerPacket(ev.packet);
        }
        enet_packet_destroy(ev.packet);
        break;
    case ENET_EVENT_TYPE_DISCONNECT:
        if (m_listening)
            CutPeer(ev.peer, false);
        else if (ev.peer == m_server)
            LoseSession(ev.data == 0 ? DPLOST_CONNECTION : DPLOST_ENDED); // silence, or the host's farewell
        break;
    case ENET_EVENT_TYPE_NONE:
        break;
    }
}

std::size_t ConnectCommandOffset(const void *data, std::size_t size)
{
    const auto *p = static_cast<const std::uint8_t *>(data);
    if (size < 2)
        return 0;
    const std::uint16_t field = static_cast<std::uint16_t>(p[0] << 8 | p[1]); // network order
    if ((field & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK)) !=
            ENET_PROTOCOL_MAXIMUM_PEER_ID ||
        (field & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED))
        return 0;
    const std::size_t header = (field & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
    if (size < header + sizeof(ENetProtocolConnect) ||
        (p[header] & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT)
        return 0;
    return header;
}

int EnetDirectPlay::OnRawDatagram(ENetHost *host)
{
    const void *data = host->receivedData;
    const std::size_t size = host->receivedDataLength;
    NoteHeardFrom(host);
    if (!wire::LooksLikeServiceDatagram(data, size)) {
        if (m_listening && ConnectCommandOffset(data, size) != 0)
            MakeRoomForConnect(host);
        return 0; // ENet's own (ENet drops what it cannot parse)
    }
    if (const auto refusal = wire::DecodeConnectRefusal(data, size)) {
        // Only for the connect under way, from where it went.
        if (!m_listening && m_server && m_joinWaiter && m_server->state == ENET_PEER_STATE_CONNECTING &&
            host->receivedAddress.host == m_server->address.host &&
            host->receivedAddress.port == m_server->address.port &&
            std::memcmp(refusal->connectId.data(), &m_server->connectID, refusal->connectId.size()) == 0)
            AbortJoin(DPERR_NONEWPLAYERS);
        return 1;
    }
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
    // Only the address asked answers for its sessions: a session listed
    // from elsewhere could not be joined there.
    if (!reply || !m_searching || reply->nonce != m_searchNonce ||
        host->receivedAddress.host != m_target.host || host->receivedAddress.port != m_target.port)
        return 1;
    const auto now = Clock::now();
    for (Found &f : m_heard) {
        if (f.found.session.instance == reply->session.instance) {
            f = Found{{reply->session, reply->currentPlayers, reply->version}, now};
            return 1;
        }
    }
    if (m_heard.size() < 64)
        m_heard.push_back(Found{{reply->session, reply->currentPlayers, reply->version}, now});
    return 1;
}

} // namespace netplay::enet
