// The network service as a session's host: relaying between joiners and
// answering their requests.

#include "netplay/EnetService.h"

namespace netplay::enet
{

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

} // namespace netplay::enet
