#pragma once

// A participant written directly on ENet, speaking the service's packets,
// so that it can misbehave and vanish without a word.

#include "netplay/Packets.h"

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
    RawPeer() { m_host = enet_host_create(nullptr, 1, 1, 0, 0); }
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
    // Asks to join the session `instance` of the test application.
    bool Join(const GUID &instance, const GUID &application)
    {
        Send(netplay::wire::Encode(
            netplay::wire::JoinRequest{netplay::wire::kProtocolVersion, instance, application}));
        return Await([](const ENetEvent &ev) { return IsKind(ev, netplay::wire::Kind::JoinAccept); });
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
    std::vector<std::string> packets;
};

} // namespace nptest
