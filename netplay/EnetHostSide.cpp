// The network service as a session's host: relaying between joiners and
// answering their requests.

#include "netplay/EnetService.h"
#include "netplay/UniqueName.h"

namespace netplay::enet
{

// ---------------------------------------------------------------------------
// Host side (service thread)

void EnetDirectPlay::Relay(ENetPeer *origin, DPID to, const std::string &bytes, bool reliable, Audience audience,
                           bool inOrder)
{
    if (!m_listening)
        return;
    auto deliver = [&](ENetPeer *peer) {
        PeerSlot &slot = Slot(peer);
        if (!slot.joined || slot.cut || peer->state != ENET_PEER_STATE_CONNECTED)
            return;
        // Messages are for players: a connection whose player is not made
        // yet gets none. The moment its player is made is the one point
        // where it starts to hear them, the same point at which the host's
        // own players learn of the newcomer.
        if (audience == Audience::Players && slot.players.empty())
            return;
        if (!SendCounted(peer, bytes, reliable, slot.link, false, origin == nullptr && !inOrder) && reliable)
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

void EnetDirectPlay::SendPlacements(ENetPeer *peer)
{
    PeerSlot &slot = Slot(peer);
    while (slot.placedOwed > 0 && !slot.cut) {
        const std::uint32_t count = std::min(slot.placedOwed, wire::kMaxPlacedCount);
        slot.placedOwed -= count;
        // In the same line as the ordered messages, so it keeps its place.
        if (!SendCounted(peer, wire::Encode(wire::OrderedPlaced{count}), true, slot.link, false, false))
            CutPeer(peer, true);
    }
}

void EnetDirectPlay::PlaceOrdered(ENetPeer *origin, const std::string &packet, std::uint32_t count)
{
    for (std::size_t i = 0; m_listening && i < m_host->peerCount; ++i) {
        ENetPeer *peer = &m_host->peers[i];
        PeerSlot &slot = m_slots[i];
        if (peer == origin || !slot.joined || slot.cut || slot.players.empty() ||
            peer->state != ENET_PEER_STATE_CONNECTED)
            continue;
        // What of its own went before these, it hears first.
        SendPlacements(peer);
        // Ordered messages wait behind each other, never in the host's own
        // line that goes first: the host's own keep their places too.
        if (!slot.cut && !SendCounted(peer, packet, true, slot.link, false, false))
            CutPeer(peer, true); // it cannot keep up; nothing ordered may vanish
    }
    if (origin == nullptr) {
        m_node.DeliverOrdered(count);
        return;
    }
    PeerSlot &slot = Slot(origin);
    if (slot.placedOwed == 0)
        slot.placedDue = Clock::now() + kPlacementDelay;
    slot.placedOwed += count;
}

void EnetDirectPlay::CutPeer(ENetPeer *peer, bool sendFarewell)
{
    PeerSlot &slot = Slot(peer);
    if (sendFarewell) {
        if (slot.cut)
            return;
        slot.cut = true;
        enet_peer_disconnect(peer, kFarewellCut); // also drops whatever was still queued for it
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
    if (auto claim = m_claims.find(id); claim != m_claims.end()) {
        claim->second.gone = true;
        claim->second.goneAt = Clock::now();
    }
    m_node.RemovePlayer(id);
    Relay(except, DPID_ALLPLAYERS, wire::Encode(wire::PlayerRemoved{id}), true, Audience::Joined, true);
}

void EnetDirectPlay::AnnouncePlayer(DPID id, ENetPeer *owner, const std::string &name, DWORD flags)
{
    m_owner[id] = owner;
    Relay(owner, DPID_ALLPLAYERS, wire::Encode(wire::PlayerAdded{id, flags, true, name}), true, Audience::Joined,
          true);
}

void EnetDirectPlay::OnHostPacket(ENetPeer *peer, const ENetPacket *packet)
{
    PeerSlot &slot = Slot(peer);
    const auto kind = wire::KindOf(packet->data, packet->dataLength);
    if (slot.cut || !kind)
        return;
    if (slot.proving) {
        OnProof(peer, packet);
        return;
    }
    // Sent away: only its own leaving is still heard.
    if (slot.sentAway && *kind != Kind::DestroyPlayer)
        return;
    if (*kind == Kind::JoinRequest) {
        if (auto p = wire::Decode<wire::JoinRequest>(packet->data, packet->dataLength))
            OnJoinRequest(peer, *p);
        return;
    }
    if (!slot.joined)
        return;
    switch (*kind) {
    case Kind::Data:
        if (auto p = wire::Decode<wire::Data>(packet->data, packet->dataLength))
            OnJoinerMessage(peer, p->from, p->to, p->body, false, p->guaranteed,
                            std::string(reinterpret_cast<const char *>(packet->data), packet->dataLength));
        return;
    case Kind::Ordered:
        if (auto p = wire::Decode<wire::Ordered>(packet->data, packet->dataLength))
            OnJoinerOrdered(peer, *p,
                            std::string(reinterpret_cast<const char *>(packet->data), packet->dataLength));
        return;
    case Kind::Chat:
        if (auto p = wire::Decode<wire::Chat>(packet->data, packet->dataLength))
            OnJoinerMessage(peer, p->from, p->to, p->text, true, true,
                            std::string(reinterpret_cast<const char *>(packet->data), packet->dataLength));
        return;
    case Kind::CreatePlayer:
        if (auto p = wire::Decode<wire::CreatePlayer>(packet->data, packet->dataLength))
            OnCreatePlayer(peer, *p);
        return;
    case Kind::DestroyPlayer:
        if (auto p = wire::Decode<wire::DestroyPlayer>(packet->data, packet->dataLength);
            p && slot.players.erase(p->id)) {
            if (slot.players.empty())
                slot.idleSince = Clock::now();
            RemovePlayerEverywhere(p->id, peer);
        }
        return;
    default:
        return; // nothing else is a joiner's to send
    }
}

// A message or chat line from a joiner's player: for the host's own players
// and passed on to the others, exactly as it came (the host has checked who
// sent it).
void EnetDirectPlay::OnJoinerMessage(ENetPeer *peer, DPID from, DPID to, std::string_view body, bool chat,
                                     bool guaranteed, const std::string &packet)
{
    PeerSlot &slot = Slot(peer);
    auto owner = m_owner.find(to);
    if (!slot.players.count(from) || (to != DPID_ALLPLAYERS && owner == m_owner.end()))
        return;
    if (to == DPID_ALLPLAYERS || owner->second == nullptr) {
        const Delivery d = chat ? m_node.DeliverChat(from, to, body)
                                : m_node.DeliverMessage(from, to, body.data(), body.size(), guaranteed);
        if (d == Delivery::Overflow) {
            CutPeer(peer, true);
            return;
        }
    }
    Relay(peer, to, packet, guaranteed, Audience::Players);
}

// Ordered messages from a joiner's player: their places are now. The host's
// own players get them, every other joiner gets them as they came (the host
// has checked who sent them), and the sender hears where they went.
void EnetDirectPlay::OnJoinerOrdered(ENetPeer *peer, const wire::Ordered &packet, const std::string &bytes)
{
    if (!Slot(peer).players.count(packet.from))
        return;
    for (std::string_view body : packet.bodies) {
        if (m_node.DeliverMessage(packet.from, DPID_ALLPLAYERS, body.data(), body.size(), true) ==
            Delivery::Overflow) {
            CutPeer(peer, true);
            return;
        }
    }
    m_claims[packet.from].placed += static_cast<std::uint32_t>(packet.bodies.size());
    PlaceOrdered(peer, bytes, static_cast<std::uint32_t>(packet.bodies.size()));
}

std::uint32_t EnetDirectPlay::HonourClaim(ENetPeer *claimant, const wire::CreatePlayer &request)
{
    // A player made without a secret cannot be claimed: its id is no secret.
    // The proof holds for the claimant's own connection only.
    auto claim = m_claims.find(request.previous);
    if (request.previous == 0 || claim == m_claims.end() || claim->second.secret == 0 ||
        !kx::SameConfirm(request.proof, kx::ClaimProof(claim->second.secret, Slot(claimant).seal.Binding(),
                                                       request.previous)))
        return 0;
    // Its old connection may not have been found silent yet: it goes now,
    // so that the old player's last messages keep their places before the
    // new player's first, and the session does not hold both.
    if (auto owner = m_owner.find(request.previous);
        owner != m_owner.end() && owner->second != nullptr && owner->second != claimant)
        CutPeer(owner->second, true);
    const std::uint32_t placed = claim->second.placed;
    m_claims.erase(request.previous); // claimed once
    return placed;
}

void EnetDirectPlay::ForgetOldClaims(Clock::time_point now)
{
    std::size_t departed = 0;
    const Clock::time_point *oldest = nullptr;
    DPID oldestId = 0;
    for (auto it = m_claims.begin(); it != m_claims.end();) {
        if (it->second.gone && now - it->second.goneAt > kClaimKept) {
            it = m_claims.erase(it);
            continue;
        }
        if (it->second.gone) {
            ++departed;
            if (!oldest || it->second.goneAt < *oldest) {
                oldest = &it->second.goneAt;
                oldestId = it->first;
            }
        }
        ++it;
    }
    if (departed > kMaxDepartedClaims)
        m_claims.erase(oldestId); // one a turn: players leave one at a time
}

void EnetDirectPlay::OnCreatePlayer(ENetPeer *peer, const wire::CreatePlayer &request)
{
    PeerSlot &slot = Slot(peer);
    wire::CreatePlayerReply reply{request.tag, DP_OK, 0, 0, {}};
    reply.placed = HonourClaim(peer, request);
    if (slot.players.size() >= kMaxPlayersPerPeer || !RoomForPlayer(m_node.Session(), m_node.PlayerCount())) {
        reply.result = DPERR_CANTADDPLAYER;
    } else {
        {
            std::lock_guard lock(m_mutex);
            reply.id = m_nextId;
            m_nextId = NextPlayerId(m_nextId);
        }
        // Nobody takes the name of a player already there.
        std::vector<std::string> taken;
        for (const auto &p : m_node.Snapshot())
            taken.push_back(p.name);
        reply.name = UniqueName(request.name, taken);
        if (m_node.AddPlayer(reply.id, reply.name, 0, nullptr, true) == Delivery::Overflow) {
            m_node.RemovePlayer(reply.id);
            CutPeer(peer, true);
            return;
        }
        slot.players.insert(reply.id);
        m_claims[reply.id] = Claim{request.secret, 0, false, {}};
    }
    SendCounted(peer, wire::Encode(reply), true, slot.link, false, true);
    if (reply.result == DP_OK)
        AnnouncePlayer(reply.id, peer, reply.name, 0);
}

void EnetDirectPlay::OnJoinRequest(ENetPeer *peer, const wire::JoinRequest &request)
{
    PeerSlot &slot = Slot(peer);
    if (slot.joined || slot.proving)
        return;
    HRESULT refusal = AdmissionRefusal(peer);
    if (refusal == DP_OK)
        refusal = JoinRefusal(request);
    if (refusal != DP_OK) {
        RefuseJoin(peer, refusal);
        return;
    }
    AskForProof(peer, request); // with or without a password: the keys first
}

HRESULT EnetDirectPlay::JoinRefusal(const wire::JoinRequest &request)
{
    const SessionInfo info = m_node.Session();
    // Joined connections that have not created their player yet hold a
    // place too, so that two joins at once cannot overfill the session.
    std::size_t waiting = 0;
    for (std::size_t i = 0; i < m_host->peerCount; ++i)
        if (m_slots[i].joined && m_slots[i].players.empty())
            ++waiting;
    if (request.version != wire::kProtocolVersion)
        return DPERR_OTHERVERSION;
    if (request.instance != info.instance || request.application != info.application)
        return DPERR_NOSESSIONS;
    if (!AcceptsNewPlayer(info, m_node.PlayerCount() + waiting))
        return DPERR_NONEWPLAYERS;
    return DP_OK;
}

void EnetDirectPlay::RefuseJoin(ENetPeer *peer, HRESULT refusal)
{
    PeerSlot &slot = Slot(peer);
    SendCounted(peer, wire::Encode(wire::JoinRefuse{refusal}), true, slot.link, false, true);
    enet_peer_disconnect_later(peer, 0);
    slot.proving = false;
    slot.cut = true;
}

void EnetDirectPlay::AcceptJoin(ENetPeer *peer)
{
    PeerSlot &slot = Slot(peer);
    // The players already there, then the acceptance: the joiner knows the
    // whole session by the time its Open returns.
    for (const auto &p : m_node.Snapshot())
        SendCounted(peer,
                    wire::Encode(wire::PlayerAdded{p.id, p.flags & DPPLAYER_SESSIONHOST, false, p.name}),
                    true, slot.link, false, true);
    SendCounted(peer, wire::Encode(wire::JoinAccept{m_node.Session()}), true, slot.link, false, true);
    slot.joined = true;
    slot.idleSince = Clock::now();
    UpdatePeerShare();
}

} // namespace netplay::enet
