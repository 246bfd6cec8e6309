// The network service's sealed connections: the key exchange that opens a
// join, and every packet sealed on its way out and opened on its way in.
// Only the join request, the host's share and a refusal travel unsealed.

#include "netplay/EnetService.h"

#include <cstring>

namespace netplay::enet
{

namespace
{
// The packets of the key exchange, before there are keys: the only ones a
// sender leaves unsealed. (A refusal may answer a joiner whose keys differ.)
bool TravelsUnsealed(const std::string &bytes)
{
    const auto kind = wire::KindOf(bytes.data(), bytes.size());
    return kind == Kind::JoinRequest || kind == Kind::KeyShare || kind == Kind::JoinRefuse;
}
} // namespace

Seal *EnetDirectPlay::SealOf(ENetPeer *peer)
{
    if (m_listening)
        return &Slot(peer).seal;
    return peer == m_server ? &m_serverSeal : nullptr;
}

ENetPacket *EnetDirectPlay::NewPacket(ENetPeer *peer, const std::string &bytes, bool reliable)
{
    const enet_uint32 flags = reliable ? ENET_PACKET_FLAG_RELIABLE : 0;
    Seal *seal = SealOf(peer);
    if (!seal || !seal->Active() || TravelsUnsealed(bytes) || !m_options.sealPackets)
        return enet_packet_create(bytes.data(), bytes.size(), flags);
    ENetPacket *packet = enet_packet_create(nullptr, bytes.size() + Seal::kOverhead, flags);
    if (packet)
        seal->SealInto(bytes, packet->data);
    return packet;
}

bool EnetDirectPlay::Unseal(ENetPeer *peer, ENetPacket *packet)
{
    Seal *seal = SealOf(peer);
    if (!seal)
        return false;
    const bool sealed = Seal::IsSealed(packet->data, packet->dataLength);
    if (sealed && seal->Open(packet->data, packet->dataLength))
        return true;
    if (!m_options.sealPackets && !sealed)
        return true; // measuring what sealing costs: everything unsealed
    if (m_listening && Slot(peer).proving && !Slot(peer).cut) {
        // In place of the proof: whatever it is, the password was wrong.
        ProofFailed(peer);
        return false;
    }
    if (!sealed) {
        // Unsealed, only the key exchange before there are keys.
        const auto kind = wire::KindOf(packet->data, packet->dataLength);
        if (m_listening ? kind == Kind::JoinRequest && !seal->Active()
                        : (kind == Kind::KeyShare && m_joinHalf && !seal->Active()) ||
                              (kind == Kind::JoinRefuse && GetState() == State::Joining))
            return true;
    }
    ++m_rejected;
    return false;
}

void EnetDirectPlay::SendJoinRequest()
{
    const SessionInfo info = m_node.Session();
    // The search said whether the session asks for a password; without
    // one the exchange is open, and the code shown lets people compare.
    const kx::Mode mode =
        (info.flags & DPSESSION_PASSWORDREQUIRED) != 0 ? kx::Mode::Password : kx::Mode::Open;
    m_serverSeal.Stop();
    m_joinHalf = kx::StartJoiner(mode, Password(), info.instance);
    if (!m_joinHalf) {
        AbortJoin(DPERR_GENERIC);
        return;
    }
    wire::JoinRequest request{wire::kProtocolVersion, info.instance, info.application};
    request.mode = mode;
    request.sid = m_joinHalf->sid;
    request.share = m_joinHalf->share;
    SendToServer(wire::Encode(request), true, false);
}

void EnetDirectPlay::OnKeyShare(const wire::KeyShare &share)
{
    // One exchange per join: a host that sends its share again learns nothing more.
    if (!m_joinHalf || m_serverSeal.Active())
        return;
    const auto keys = kx::FinishJoiner(*m_joinHalf, Password(), m_node.Session().instance, share.share);
    m_joinHalf.reset();
    if (!keys) {
        AbortJoin(DPERR_GENERIC); // not a share at all
        return;
    }
    m_serverSeal.Start(*keys, false);
    SendToServer(wire::Encode(wire::JoinConfirm{keys->joinerConfirm}), true, false);
}

void EnetDirectPlay::ProofFailed(ENetPeer *peer)
{
    ++m_rejected;
    if (Password().empty()) {
        RefuseJoin(peer, DPERR_GENERIC); // keys that differ without a password: someone in between
        return;
    }
    m_gate.Failed(peer->address.host, Clock::now());
    RefuseJoin(peer, DPERR_INVALIDPASSWORD);
}

std::string EnetDirectPlay::SessionCode(DPID id)
{
    auto code = std::make_shared<std::string>();
    RunOnService([this, id, code] {
        if (!m_host)
            return DP_OK;
        if (!m_listening) {
            *code = m_serverSeal.Active() ? m_serverSeal.Code() : std::string();
            return DP_OK;
        }
        if (const auto owner = m_owner.find(id); owner != m_owner.end() && owner->second)
            *code = Slot(owner->second).seal.Code();
        return DP_OK;
    });
    return *code;
}

} // namespace netplay::enet

namespace netplay
{
ISessionSeal *SessionSealOf(IDirectPlay4A *service)
{
    return dynamic_cast<ISessionSeal *>(service);
}
} // namespace netplay
