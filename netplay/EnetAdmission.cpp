// The network service as a host deciding who may join: the password's
// challenge and proof, the addresses sent away, and the pace of wrong
// passwords from one address.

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
    const auto challenge = NewJoinChallenge();
    if (!challenge) {
        RefuseJoin(peer, DPERR_GENERIC); // a guessable challenge would be no challenge
        return;
    }
    slot.proving = true;
    slot.challengeSent = false;
    slot.request = request;
    slot.challenge = *challenge;
    // After a wrong password the address waits its turn; the challenge,
    // not the refusal, is what is held back.
    slot.challengeDue = m_gate.NextTry(peer->address.host, Clock::now());
    AdmissionTick(Clock::now());
}

void EnetDirectPlay::OnProof(ENetPeer *peer, const ENetPacket *packet)
{
    PeerSlot &slot = Slot(peer);
    const auto proof = wire::Decode<wire::JoinProof>(packet->data, packet->dataLength);
    const auto expected = ProveJoin(Password(), slot.challenge, m_node.Session().instance);
    if (!expected) {
        RefuseJoin(peer, DPERR_GENERIC);
        return;
    }
    // Anything but the proof of this challenge (a proof sent before the
    // challenge, a cut one, an old one, another packet) is a wrong password.
    if (!slot.challengeSent || !proof || !SameProof(proof->proof, *expected)) {
        m_gate.Failed(peer->address.host, Clock::now());
        RefuseJoin(peer, DPERR_INVALIDPASSWORD);
        return;
    }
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
    for (std::size_t i = 0; m_listening && i < m_host->peerCount; ++i) {
        ENetPeer *peer = &m_host->peers[i];
        PeerSlot &slot = m_slots[i];
        if (peer->state != ENET_PEER_STATE_CONNECTED || slot.cut)
            continue;
        if (slot.proving && !slot.challengeSent && now >= slot.challengeDue) {
            slot.challengeSent = true;
            SendCounted(peer, wire::Encode(wire::JoinChallenge{slot.challenge}), true, slot.link, false, true);
        }
        if (slot.sentAway && now >= slot.cutAt)
            CutPeer(peer, true);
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
