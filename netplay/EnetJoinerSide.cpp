// The network service as a joiner: what its host sends, and the end of a
// join or a session.

#include "netplay/EnetService.h"

namespace netplay::enet
{

// ---------------------------------------------------------------------------
// Joiner side (service thread)

void EnetDirectPlay::OnJoinerPacket(const ENetPacket *packet)
{
    wire::Reader r(packet->data, packet->dataLength);
    const auto kind = static_cast<Kind>(r.U8());
    const bool reliable = packet->flags & ENET_PACKET_FLAG_RELIABLE;
    const State state = GetState();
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
        Transition(State::Joining, State::Joined);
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
    if (m_joinWaiter)
        m_joinWaiter->Finish(hr);
    m_joinWaiter.reset();
}

void EnetDirectPlay::LoseSession()
{
    const State state = GetState();
    if (state == State::Joining) {
        AbortJoin(DPERR_NOCONNECTION);
        return;
    }
    m_server = nullptr;
    m_serverLink.DropBacklog();
    if (state != State::Joined)
        return;
    SessionLost();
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

void EnetDirectPlay::CloseOnService()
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
    std::lock_guard lock(m_mutex);
    m_searching = false;
    m_heard.clear();
}

} // namespace netplay::enet
