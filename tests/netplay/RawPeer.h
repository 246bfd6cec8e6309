#pragma once

// A participant written directly on ENet, speaking the service's packets,
// so that it can misbehave and vanish without a word. It agrees keys as a
// joiner does and seals what it sends once it has them (unless told not to).

#include "netplay/Packets.h"
#include "netplay/Seal.h"

#include <enet/enet.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace nptest
{

class RawPeer
{
public:
    // `bind`: the address it sends from (any port); empty: the system's choice.
    explicit RawPeer(const std::string &bind = {})
    {
        ENetAddress address{};
        if (!bind.empty())
            enet_address_set_host_ip(&address, bind.c_str());
        m_host = enet_host_create(bind.empty() ? nullptr : &address, 1, 1, 0, 0);
    }
    ~RawPeer()
    {
        if (m_host)
            enet_host_destroy(m_host); // no farewell: the others must notice by themselves
    }
    bool Connect(const std::string &ip, std::uint16_t port)
    {
        ENetAddress address{};
        enet_address_set_host_ip(&address, ip.c_str());
        address.port = port;
        m_peer = enet_host_connect(m_host, &address, 1, netplay::wire::kProtocolVersion);
        return Await([](const ENetEvent &ev) { return ev.type == ENET_EVENT_TYPE_CONNECT; });
    }
    void Send(const std::string &bytes, bool reliable = true)
    {
        const std::string out = seal.Active() ? seal.Sealed(bytes) : bytes;
        SendRaw(out, reliable);
    }
    void SendRaw(const std::string &bytes, bool reliable = true)
    {
        enet_peer_send(
            m_peer, 0,
            enet_packet_create(bytes.data(), bytes.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0));
        enet_host_flush(m_host);
    }
    // Services until `match` accepts a packet's bytes (or an event).
    bool Await(const std::function<bool(const ENetEvent &)> &match, int timeoutMs = 3000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        ENetEvent ev;
        while (std::chrono::steady_clock::now() < deadline) {
            if (enet_host_service(m_host, &ev, 10) <= 0)
                continue;
            if (ev.type == ENET_EVENT_TYPE_RECEIVE &&
                netplay::Seal::IsSealed(ev.packet->data, ev.packet->dataLength) &&
                !seal.Open(ev.packet->data, ev.packet->dataLength)) {
                enet_packet_destroy(ev.packet);
                continue;
            }
            const bool hit = match(ev);
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                packets.emplace_back(reinterpret_cast<char *>(ev.packet->data), ev.packet->dataLength);
                enet_packet_destroy(ev.packet);
            }
            if (hit)
                return true;
        }
        return false;
    }
    // Opens the key exchange for the session `instance` (with `password`
    // when it has one): the join request with a fresh share.
    void RequestJoin(const GUID &instance, const GUID &application, const std::string &password = {},
                     std::uint16_t version = netplay::wire::kProtocolVersion)
    {
        const auto mode = password.empty() ? netplay::kx::Mode::Open : netplay::kx::Mode::Password;
        half = netplay::kx::StartJoiner(mode, password, instance);
        netplay::wire::JoinRequest request{version, instance, application, mode};
        request.sid = half->sid;
        request.share = half->share;
        m_instance = instance;
        m_password = password;
        Send(netplay::wire::Encode(request));
    }
    // Waits for the host's share and answers with the confirmation; false
    // when none comes.
    bool Confirm(int timeoutMs = 3000)
    {
        if (!Await([](const ENetEvent &ev) { return IsKind(ev, netplay::wire::Kind::KeyShare); }, timeoutMs))
            return false;
        const auto share =
            netplay::wire::Decode<netplay::wire::KeyShare>(packets.back().data(), packets.back().size());
        const auto keys =
            share ? netplay::kx::FinishJoiner(*half, m_password, m_instance, share->share) : std::nullopt;
        if (!keys)
            return false;
        seal.Start(*keys, false);
        Send(netplay::wire::Encode(netplay::wire::JoinConfirm{keys->joinerConfirm}));
        return true;
    }
    // Joins the session `instance` of the test application.
    bool Join(const GUID &instance, const GUID &application, const std::string &password = {})
    {
        RequestJoin(instance, application, password);
        return Confirm() &&
               Await([](const ENetEvent &ev) { return IsKind(ev, netplay::wire::Kind::JoinAccept); });
    }
    // Creates a player; its id, or 0.
    DPID CreatePlayer(const std::string &name)
    {
        Send(netplay::wire::Encode(netplay::wire::CreatePlayer{7, name}));
        if (!Await([](const ENetEvent &ev) { return IsKind(ev, netplay::wire::Kind::CreatePlayerReply); }))
            return 0;
        const auto reply = netplay::wire::Decode<netplay::wire::CreatePlayerReply>(packets.back().data(),
                                                                                   packets.back().size());
        return reply && reply->result == DP_OK ? reply->id : 0;
    }
    static bool IsKind(const ENetEvent &ev, netplay::wire::Kind kind)
    {
        return ev.type == ENET_EVENT_TYPE_RECEIVE && ev.packet->dataLength > 0 &&
               ev.packet->data[0] == static_cast<std::uint8_t>(kind);
    }
    ENetHost *m_host = nullptr;
    ENetPeer *m_peer = nullptr;
    std::vector<std::string> packets; // as opened
    netplay::Seal seal;
    std::optional<netplay::kx::JoinerHalf> half;
    GUID m_instance = GUID_NULL;
    std::string m_password;
};

} // namespace nptest
