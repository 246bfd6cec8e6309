// The network service's pace toward each peer and its sense of silence: how
// much each link may have in ENet (Pacer), how long a resend may wait, and
// which datagrams count as word from a peer.

#include "netplay/EnetService.h"

#include <enet/time.h>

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
        link.pacer.Update(now, link.delivered, link.Waiting() || link.inEnet >= link.pacer.Window() / 2);
        // Only while the peer is silent (a cut, not a queue: a peer whose
        // link is merely slow still acknowledges what gets through, and a
        // resend into its queue would only lengthen it).
        if (!capResends || ENET_TIME_DIFFERENCE(m_host->serviceTime, peer->lastReceiveTime) < kMaxResendWaitMs)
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
        for (std::size_t i = 0; i < m_host->peerCount; ++i) {
            if (!m_slots[i].joined)
                continue;
            pace(&m_host->peers[i], m_slots[i].link);
            TellHowFarBehind(&m_host->peers[i], m_slots[i], now);
        }
    } else if (m_server) {
        pace(m_server, m_serverLink);
    }
}

void EnetDirectPlay::TellHowFarBehind(ENetPeer *peer, PeerSlot &slot, Clock::time_point now)
{
    // Said when it would take a while, again each second while it does, and
    // once more when it has caught up.
    constexpr auto kEvery = std::chrono::seconds(1);
    constexpr std::uint32_t kShownFromMs = 2000;
    constexpr std::uint32_t kCaughtUpBelowMs = 1000;
    if (now < slot.behindDue || slot.cut || slot.players.empty() || peer->state != ENET_PEER_STATE_CONNECTED)
        return;
    slot.behindDue = now + kEvery;
    // A rate of a few bytes a second is a link just starting, not one known.
    constexpr double kLeastKnownRate = 1000;
    const double rate = slot.link.pacer.Rate();
    const double seconds = rate >= kLeastKnownRate ? static_cast<double>(slot.link.queuedBytes.load()) / rate : 0;
    const auto ms = static_cast<std::uint32_t>(std::min<double>(seconds * 1000.0, wire::kMaxBehindMs));
    std::uint32_t said;
    if (ms >= kShownFromMs || (slot.behindSaid && ms >= kCaughtUpBelowMs))
        said = ms;
    else if (slot.behindSaid)
        said = 0;
    else
        return;
    slot.behindSaid = said != 0;
    if (!SendCounted(peer, wire::Encode(wire::Behind{said}), true, slot.link, false, true))
        CutPeer(peer, true);
}

} // namespace netplay::enet
