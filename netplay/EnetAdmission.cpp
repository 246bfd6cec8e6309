// The network service as a host deciding who may join: the key exchange
// that proves a password, the addresses sent away, and the pace of wrong
// passwords.

#include "netplay/EnetService.h"

namespace netplay::enet
{

HRESULT EnetDirectPlay::AdmissionRefusal(ENetPeer *peer)
{
    const std::uint32_t address = peer->address.host;
    if (m_gate.IsBarred(address))
        return DPERR_ACCESSDENIED;
    if (!Password().empty() && m_gate.IsPaused(address, Clock::now()))
        return DPERR_TRYLATER;
    return DP_OK;
}

void EnetDirectPlay::AskForProof(ENetPeer *peer, const wire::JoinRequest &request)
{
    PeerSlot &slot = Slot(peer);
    const bool password = !Password().empty();
    if ((request.mode == kx::Mode::Password) != password) {
        // A joiner without a password for a session that needs one (or the
        // other way round: the host's password changed since the search).
        RefuseJoin(peer, DPERR_INVALIDPASSWORD);
        return;
    }
    const auto half =
        kx::AnswerJoiner(request.mode, Password(), m_node.Session().instance, request.sid, request.share);
    if (!half) {
        RefuseJoin(peer, DPERR_GENERIC); // not a share at all
        return;
    }
    slot.proving = true;
    slot.challengeSent = false;
    slot.request = request;
    slot.keyShare = half->share;
    slot.confirm = half->keys.joinerConfirm;
    slot.seal.Start(half->keys, true);
    // After a wrong password the next try waits its turn; the host's share,
    // not the refusal, is what is held back. Past the session's budget of
    // wrong passwords every try waits, and one that would wait too long is
    // told to come back later.
    const auto due = password ? m_gate.BookTry(peer->address.host, Clock::now()) : Clock::now();
    if (!due) {
        RefuseJoin(peer, DPERR_TRYLATER);
        return;
    }
    slot.challengeDue = *due;
    AdmissionTick(Clock::now());
}

void EnetDirectPlay::OnProof(ENetPeer *peer, const ENetPacket *packet)
{
    PeerSlot &slot = Slot(peer);
    const auto proof = wire::Decode<wire::JoinConfirm>(packet->data, packet->dataLength);
    // Anything but the confirmation of these keys (one sent before the
    // host's share, a cut one, another packet) is a wrong password.
    if (!slot.challengeSent || !proof || !kx::SameConfirm(proof->confirm, slot.confirm)) {
        ProofFailed(peer);
        return;
    }
    if (!Password().empty())
        m_gate.Succeeded(peer->address.host);
    slot.proving = false;
    // The session may have filled or closed while the joiner answered.
    if (const HRESULT refusal = JoinRefusal(slot.request); refusal != DP_OK) {
        RefuseJoin(peer, refusal);
        return;
    }
    AcceptJoin(peer);
}

void EnetDirectPlay::AdmissionTick(Clock::time_point now)
{
    m_passwordsSlowed = m_gate.Slowed(now);
    for (std::size_t i = 0; m_listening && i < m_host->peerCount; ++i) {
        ENetPeer *peer = &m_host->peers[i];
        PeerSlot &slot = m_slots[i];
        if (peer->state != ENET_PEER_STATE_CONNECTED || slot.cut)
            continue;
        if (slot.proving && !slot.challengeSent && now >= slot.challengeDue) {
            slot.challengeSent = true;
            SendCounted(peer, wire::Encode(wire::KeyShare{slot.keyShare}), true, slot.link, false, true);
            slot.challengeDue = now; // from here on, its answer is due
        }
        if (slot.sentAway && now >= slot.cutAt)
            CutPeer(peer, true);
    }
}

void EnetDirectPlay::AdmitConnection(ENetPeer *peer)
{
    const auto now = Clock::now();
    // Waiting: connected, not joined, not on its way out. Idle: has not even
    // asked to join (or has not answered the host's share at once).
    auto waiting = [this](std::size_t i) {
        const ENetPeer &p = m_host->peers[i];
        return p.state == ENET_PEER_STATE_CONNECTED && !m_slots[i].joined && !m_slots[i].cut;
    };
    auto idle = [&](std::size_t i) {
        const PeerSlot &s = m_slots[i];
        return !s.proving || (s.challengeSent && now - s.challengeDue > kShareAnswerGrace);
    };
    for (bool sameAddress : {true, false}) {
        const std::size_t limit = sameAddress ? kWaitingPerAddress : kMaxWaitingConnections;
        for (;;) {
            std::size_t count = 0;
            ENetPeer *oldest = nullptr;
            for (std::size_t i = 0; i < m_host->peerCount; ++i) {
                ENetPeer *p = &m_host->peers[i];
                if (!waiting(i) || (sameAddress && p->address.host != peer->address.host))
                    continue;
                ++count;
                if (p != peer && idle(i) && (!oldest || m_slots[i].connectedAt < Slot(oldest).connectedAt))
                    oldest = p;
            }
            if (count <= limit)
                break;
            if (!oldest) {
                RefuseJoin(peer, DPERR_NONEWPLAYERS); // every other one is busy joining
                return;
            }
            enet_peer_disconnect_now(oldest, 0);
            Slot(oldest).Reset();
        }
    }
}

HRESULT EnetDirectPlay::BarOwner(DPID id)
{
    return RunOnService([this, id] {
        const auto owner = m_owner.find(id);
        if (!m_listening || owner == m_owner.end() || owner->second == nullptr)
            return DPERR_INVALIDPLAYER;
        ENetPeer *peer = owner->second;
        const bool barred = m_gate.Bar(peer->address.host);
        m_barCount = m_gate.BarCount();
        // What was sent to it before (the order to leave) goes first; a
        // participant that does not leave is cut off all the same.
        PeerSlot &slot = Slot(peer);
        if (!slot.sentAway) {
            slot.sentAway = true;
            slot.cutAt = Clock::now() + std::chrono::milliseconds(m_options.sentAwayGraceMs);
        }
        return barred ? DP_OK : DPERR_GENERIC;
    });
}

void EnetDirectPlay::LiftAllBars()
{
    RunOnService([this] {
        m_gate.LiftBars();
        m_barCount = 0;
        return DP_OK;
    });
}

} // namespace netplay::enet
