// The network service's pace toward each peer and its sense of silence: how
// much each link may have in ENet (Pacer), how long a resend may wait, and
// which datagrams count as word from a peer.

#include "netplay/EnetService.h"

namespace netplay::enet
{

void EnetDirectPlay::NoteHeardFrom(ENetHost *host)
{
    // ENet stamps a peer's last word only when it acknowledges something of
    // ours; behind a full router queue those come tens of seconds late,
    // while the peer's own datagrams still arrive. The header names the peer
    // the way ENet checks it.
    if (host != m_host || host->receivedDataLength < 2)
        return;
    const auto *p = static_cast<const std::uint8_t *>(host->receivedData);
    const std::uint16_t field = static_cast<std::uint16_t>(p[0] << 8 | p[1]); // network order
    const std::uint16_t id = field & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
    if (id >= host->peerCount)
        return; // a connect, or nobody's
    ENetPeer *peer = &host->peers[id];
    const auto session = static_cast<enet_uint8>((field & ENET_PROTOCOL_HEADER_SESSION_MASK) >>
                                                 ENET_PROTOCOL_HEADER_SESSION_SHIFT);
    if (peer->state != ENET_PEER_STATE_CONNECTED || peer->address.host != host->receivedAddress.host ||
        peer->address.port != host->receivedAddress.port || session != peer->incomingSessionID)
        return;
    peer->lastReceiveTime = host->serviceTime;
}

void EnetDirectPlay::PaceLinks()
{
    if (!m_host)
        return;
    const auto now = Clock::now();
    const bool capResends = now >= m_nextResendCap;
    if (capResends)
        m_nextResendCap = now + std::chrono::milliseconds(100);
    auto pace = [&](ENetPeer *peer, Link &link) {
        if (peer->state != ENET_PEER_STATE_CONNECTED)
            return;
        link.pacer.Update(now, peer->roundTripTime, link.delivered, link.Waiting());
        if (!capResends)
            return;
        const enet_uint32 cap =
            std::max<enet_uint32>(kMaxResendWaitMs, 2 * (peer->roundTripTime + 4 * peer->roundTripTimeVariance));
        for (ENetListIterator it = enet_list_begin(&peer->sentReliableCommands);
             it != enet_list_end(&peer->sentReliableCommands); it = enet_list_next(it)) {
            auto *command = reinterpret_cast<ENetOutgoingCommand *>(it);
            command->roundTripTimeout = std::min(command->roundTripTimeout, cap);
        }
    };
    if (m_listening) {
        for (std::size_t i = 0; i < m_host->peerCount; ++i)
            if (m_slots[i].joined)
                pace(&m_host->peers[i], m_slots[i].link);
    } else if (m_server) {
        pace(m_server, m_serverLink);
    }
}

} // namespace netplay::enet
