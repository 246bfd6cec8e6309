// The network service as a joiner: what its host sends, and the end of a
// join or a session.

#include "netplay/EnetService.h"

namespace netplay::enet
{

// ---------------------------------------------------------------------------
// Joiner side (service thread)

// A joiner trusts its host as far as the protocol needs and no further:
// players come and go only as announced, messages come only from players
// it knows of (never from id 0, which would read as a system message) and
// go only to its own, and what the host can make it hold is bounded. A host
// that breaks these rules loses the joiner.
void EnetDirectPlay::OnJoinerPacket(const ENetPacket *packet)
{
    const State state = GetState();
    const auto kind = wire::KindOf(packet->data, packet->dataLength);
    if ((state != State::Joining && state != State::Joined) || !kind)
        return;
    const void *data = packet->data;
    const std::size_t size = packet->dataLength;
    auto fromPeer = [&](DPID from, DPID to) {
        return from != DPID_ALLPLAYERS && m_node.HasPlayer(from) && !m_node.IsLocal(from) &&
               (to == DPID_ALLPLAYERS || m_node.IsLocal(to));
    };
    Delivery delivery = Delivery::Queued;
    switch (*kind) {
    case Kind::PlayerAdded: {
        const auto p = wire::Decode<wire::PlayerAdded>(data, size);
        if (!p || m_node.HasPlayer(p->id))
            return;
        if (!p->announce && state == State::Joined) {
            DropHost(); // only the players met on joining are there unannounced
            return;
        }
        if (!RoomForPlayer(m_node.Session(), m_node.PlayerCount())) {
            DropHost(); // more players than its session can hold
            return;
        }
        delivery = m_node.AddPlayer(p->id, p->name, p->flags, nullptr, p->announce);
        break;
    }
    case Kind::PlayerRemoved: {
        const auto p = wire::Decode<wire::PlayerRemoved>(data, size);
        if (!p)
            return;
        if (m_node.IsLocal(p->id)) {
            DropHost(DPLOST_ENDED); // our own player removed: we are out of the session
            return;
        }
        delivery = m_node.RemovePlayer(p->id);
        break;
    }
    case Kind::JoinAccept: {
        const auto p = wire::Decode<wire::JoinAccept>(data, size);
        if (!p || state != State::Joining || !m_joinWaiter)
            return;
        if (!SameSession(p->session)) {
            AbortJoin(DPERR_NOSESSIONS); // not the session asked for
            return;
        }
        m_node.SetSession(p->session);
        Transition(State::Joining, State::Joined);
        m_joinWaiter->Finish(DP_OK);
        m_joinWaiter.reset();
        return;
    }
    case Kind::KeyShare: {
        const auto p = wire::Decode<wire::KeyShare>(data, size);
        if (p && state == State::Joining && m_joinWaiter)
            OnKeyShare(*p);
        return;
    }
    case Kind::JoinRefuse: {
        const auto p = wire::Decode<wire::JoinRefuse>(data, size);
        if (!p || state != State::Joining || !m_joinWaiter)
            return;
        AbortJoin(SUCCEEDED(p->result) ? DPERR_GENERIC : p->result);
        return;
    }
    case Kind::CreatePlayerReply:
        if (const auto p = wire::Decode<wire::CreatePlayerReply>(data, size))
            OnCreatePlayerReply(*p);
        return;
    case Kind::Data: {
        const auto p = wire::Decode<wire::Data>(data, size);
        if (!p || !fromPeer(p->from, p->to))
            return;
        delivery = m_node.DeliverMessage(p->from, p->to, p->body.data(), p->body.size(), p->guaranteed);
        break;
    }
    case Kind::Ordered: {
        const auto p = wire::Decode<wire::Ordered>(data, size);
        if (!p || !fromPeer(p->from, DPID_ALLPLAYERS))
            return;
        for (std::string_view body : p->bodies)
            if ((delivery = m_node.DeliverMessage(p->from, DPID_ALLPLAYERS, body.data(), body.size(), true)) ==
                Delivery::Overflow)
                break;
        break;
    }
    case Kind::OrderedPlaced: {
        const auto p = wire::Decode<wire::OrderedPlaced>(data, size);
        if (!p || state != State::Joined)
            return;
        if (p->count > m_orderedUnplaced) {
            DropHost(); // places for messages never sent
            return;
        }
        m_orderedUnplaced -= p->count;
        delivery = m_node.DeliverOrdered(p->count);
        break;
    }
    case Kind::Behind: {
        const auto p = wire::Decode<wire::Behind>(data, size);
        if (!p || state != State::Joined)
            return;
        m_node.DeliverBehind(p->ms);
        return;
    }
    case Kind::Chat: {
        const auto p = wire::Decode<wire::Chat>(data, size);
        if (!p || !fromPeer(p->from, p->to))
            return;
        delivery = m_node.DeliverChat(p->from, p->to, p->text);
        break;
    }
    case Kind::SessionDesc:
        // The host may change its session's flags, maximum and name; a
        // description of another session is refused.
        if (const auto p = wire::Decode<wire::SessionDesc>(data, size); p && SameSession(p->session))
            m_node.SetSession(p->session);
        return;
    default:
        return;
    }
    if (delivery == Delivery::Overflow)
        DropHost(); // past what we may hold of what is guaranteed
}

bool EnetDirectPlay::SameSession(const SessionInfo &info) const
{
    const SessionInfo mine = m_node.Session();
    return info.instance == mine.instance && info.application == mine.application;
}

void EnetDirectPlay::OnCreatePlayerReply(const wire::CreatePlayerReply &reply)
{
    auto it = m_pendingCreates.find(reply.tag);
    if (it == m_pendingCreates.end()) {
        // Its caller gave up waiting: the host must not keep the player.
        if (reply.result == DP_OK)
            SendToServer(wire::Encode(wire::DestroyPlayer{reply.id}), true, false);
        return;
    }
    PendingCreate pending = std::move(it->second);
    m_pendingCreates.erase(it);
    if (reply.result == DP_OK && reply.id != DPID_ALLPLAYERS && !m_node.HasPlayer(reply.id)) {
        m_node.AddPlayer(reply.id, reply.name, DPPLAYER_LOCAL, pending.event, true);
        // Of the claimed player's messages, those placed beyond what was
        // heard; never more than were sent.
        const std::uint32_t unheard = reply.placed > pending.placedHeard ? reply.placed - pending.placedHeard : 0;
        pending.waiter->Finish(DP_OK, reply.id, std::min<std::uint32_t>(unheard, pending.unplaced));
    } else {
        pending.waiter->Finish(FAILED(reply.result) ? reply.result : DPERR_CANTADDPLAYER);
    }
}

void EnetDirectPlay::DropHost(DWORD reason)
{
    if (m_server)
        enet_peer_disconnect_now(m_server, 0);
    LoseSession(reason);
}

void EnetDirectPlay::AbortJoin(HRESULT hr)
{
    // With a word to the host, so that it frees the place at once: a user
    // who mistyped the password tries again within seconds.
    if (m_server)
        enet_peer_disconnect_now(m_server, 0);
    m_server = nullptr;
    m_serverLink.DropBacklog();
    m_serverSeal.Stop();
    m_joinHalf.reset();
    if (m_joinWaiter)
        m_joinWaiter->Finish(hr);
    m_joinWaiter.reset();
}

void EnetDirectPlay::LoseSession(DWORD reason)
{
    const State state = GetState();
    if (state == State::Joining) {
        AbortJoin(DPERR_NOCONNECTION);
        return;
    }
    m_server = nullptr;
    m_serverLink.DropBacklog();
    m_serverSeal.Stop();
    m_orderedUnplaced = 0;
    if (state != State::Joined)
        return;
    SessionLost(reason);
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

void EnetDirectPlay::HoldOrdered(DPID from, std::string body, std::size_t counted)
{
    const State state = GetState();
    if (!m_server || (state != State::Joined && state != State::Joining)) {
        m_serverLink.queuedBytes -= counted;
        return;
    }
    Link &link = m_serverLink;
    const std::size_t entry = wire::kOrderedEntryBytes + body.size();
    if (!link.held.empty() && (from != link.heldFrom || link.held.size() >= wire::kMaxOrderedPerPacket ||
                               link.heldBytes + entry > kMaxOrderedBatchBytes))
        SendHeldOrdered();
    if (link.held.empty()) {
        link.heldFrom = from;
        link.heldSince = Clock::now();
        link.heldBytes = wire::kOrderedHeaderBytes;
    }
    link.held.push_back(std::move(body));
    link.heldBytes += entry;
    link.heldCounted += counted;
    // Whether to wait is FlushOrdered's to say, at the end of this turn.
}

void EnetDirectPlay::SendHeldOrdered()
{
    Link &link = m_serverLink;
    if (link.held.empty())
        return;
    wire::Ordered packet{link.heldFrom, {}};
    for (const std::string &body : link.held)
        packet.bodies.push_back(body);
    const std::string bytes = wire::Encode(packet);
    m_orderedUnplaced += link.held.size();
    // The batch takes fewer bytes than its messages were counted with.
    link.queuedBytes -= link.heldCounted - std::min(link.heldCounted, bytes.size());
    link.held.clear();
    link.heldBytes = link.heldCounted = 0;
    SendToServer(bytes, true, true);
}

void EnetDirectPlay::FlushOrdered()
{
    const auto now = Clock::now();
    if (m_listening) {
        for (std::size_t i = 0; m_host && i < m_host->peerCount; ++i)
            if (m_slots[i].placedOwed > 0 && now >= m_slots[i].placedDue)
                SendPlacements(&m_host->peers[i]);
        return;
    }
    // Nothing of ours on its way: no reason to wait (Nagle's rule).
    const Link &link = m_serverLink;
    const bool idle = m_server && enet_list_empty(&m_server->sentReliableCommands) &&
                      enet_list_empty(&m_server->outgoingCommands);
    if (!link.held.empty() && m_server && (idle || now - link.heldSince >= kMaxOrderedHold))
        SendHeldOrdered();
}

void EnetDirectPlay::CloseOnService()
{
    SendHeldOrdered(); // what was drawn last still goes with the farewell
    if (m_host) {
        // Say goodbye so that the others learn it at once rather than after
        // the keep-alive time-out, and give the farewells a moment to go.
        std::size_t leaving = 0;
        for (std::size_t i = 0; i < m_host->peerCount; ++i) {
            ENetPeer *peer = &m_host->peers[i];
            if (peer->state == ENET_PEER_STATE_CONNECTED) {
                enet_peer_disconnect(peer, m_listening ? kFarewellClosed : 0);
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
    std::lock_guard lock(m_mutex);
    m_searching = false;
    m_heard.clear();
}

} // namespace netplay::enet
