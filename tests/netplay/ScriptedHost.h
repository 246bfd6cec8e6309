/*
 * Plays the host's side of a session from a script, and supplies real participants to set against
 * it. A worker thread does the ENet work: it answers searches through an intercept hook, agrees
 * keys with a joiner, admits it and gives it a player. The test's thread only queues packets with
 * Send; the worker takes the queue over under a lock, then seals and posts each one. The free
 * functions below create real hosts and joiners and read a session's instance or player count.
 */
#pragma once

// What the tests of a hostile host or network share: a host written
// directly on ENet that sends a joiner whatever the test hands it, and real
// participants on the test's lane.

#include "Worlds.h"

#include "netplay/Packets.h"
#include "netplay/Seal.h"

#include <enet/enet.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nptest
{

namespace wire = netplay::wire;

constexpr DPID kBossId = 0x5000;   // the scripted host's own player
// Both ids are fixed, so a test can write them into packets before anyone has joined.
constexpr DPID kJoinerId = 0x5150; // what it gives the joiner

// A host written directly on ENet: it answers the search and the join as the
// service does (with its own player "boss" already there), then sends the
// joiner whatever the test hands it.
class ScriptedHost
{
public:
    ScriptedHost(const Lane &lane, DWORD maxPlayers)
        : m_info{netplay::NewGuid(), kAppGuid, 0, maxPlayers, "trap"}
    {
        ENetAddress address{};
        enet_address_set_host_ip(&address, lane.bind.c_str());
        address.port = lane.port;
        m_host = enet_host_create(&address, 4, 1, 0, 0);
        // ENet takes a plain function pointer, which cannot capture `this`; the hook finds its
        // object here, so only one scripted host can exist at a time.
        s_current = this;
        m_host->intercept = [](ENetHost *h, ENetEvent *) -> int {
            const auto request = wire::DecodeEnumRequest(h->receivedData, h->receivedDataLength);
            if (!request)
                return 0;
            const std::string reply = wire::EncodeEnumReply({request->nonce, s_current->m_info, 1});
            ENetBuffer b{const_cast<char *>(reply.data()), reply.size()};
            // Searchers have no ENet connection yet, so the answer goes straight out of the socket
            // to the address the request came from. Returning 1 keeps ENet from reading the
            // request as its own; 0 lets everything else through.
            enet_socket_send(h->socket, &h->receivedAddress, &b, 1);
            return 1;
        };
        // Started last, as Run uses the host and the hook set up above.
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedHost()
    {
        // The order matters: the worker has to be finished before the ENet host it services is
        // destroyed, and before the pointer its hook reads is cleared.
        m_stop = true;
        m_thread.join();
        enet_host_destroy(m_host);
        s_current = nullptr;
    }
    bool Ok() const { return m_host != nullptr; }
    // May be called from the test's thread, because it touches nothing but the queue. Packets go
    // out in the order given, but one that the worker takes before a join request has arrived is
    // dropped by Post.
    void Send(std::string packet)
    {
        std::lock_guard lock(m_mutex);
        m_outbox.push_back(std::move(packet));
    }

private:
    void Run()
    {
        ENetEvent ev;
        while (!m_stop) {
            // Waits at most 5 ms for an event, which bounds how long a queued packet sits while
            // the network is quiet.
            while (enet_host_service(m_host, &ev, 5) > 0) {
                if (ev.type != ENET_EVENT_TYPE_RECEIVE)
                    continue;
                // Open works in place and shortens the length, so the code below reads plain
                // bytes. Unsealed packets pass, as the join request comes before there are keys.
                if (netplay::Seal::IsSealed(ev.packet->data, ev.packet->dataLength) &&
                    !m_seal.Open(ev.packet->data, ev.packet->dataLength)) {
                    enet_packet_destroy(ev.packet);
                    continue;
                }
                const auto kind = wire::KindOf(ev.packet->data, ev.packet->dataLength);
                if (kind == wire::Kind::JoinRequest) {
                    // The keys as a host agrees them, then the session once the joiner confirms.
                    m_joiner = ev.peer;
                    const auto r = wire::Decode<wire::JoinRequest>(ev.packet->data, ev.packet->dataLength);
                    const auto half =
                        r ? netplay::kx::AnswerJoiner(r->mode, "", m_info.instance, r->sid, r->share)
                          : std::nullopt;
                    if (half) {
                        // Has to be posted before the seal starts: Post seals as soon as it can,
                        // and the joiner cannot open anything until it has this share.
                        Post(wire::Encode(wire::KeyShare{half->share}));
                        m_seal.Start(half->keys, true);
                    }
                } else if (kind == wire::Kind::JoinConfirm) {
                    // The host's player is announced ahead of the acceptance, so the joiner knows
                    // of it by the time it is let in.
                    Post(wire::Encode(wire::PlayerAdded{kBossId, DPPLAYER_SESSIONHOST, false, "boss"}));
                    Post(wire::Encode(wire::JoinAccept{m_info}));
                } else if (kind == wire::Kind::CreatePlayer) {
                    const auto p = wire::Decode<wire::CreatePlayer>(ev.packet->data, ev.packet->dataLength);
                    Post(wire::Encode(wire::CreatePlayerReply{p ? p->tag : 0, DP_OK, kJoinerId, 0,
                                                              p ? p->name : std::string()}));
                }
                enet_packet_destroy(ev.packet);
            }
            std::vector<std::string> outbox;
            {
                std::lock_guard lock(m_mutex);
                // Swapping keeps the lock short; sealing and sending happen after it is released.
                outbox.swap(m_outbox);
            }
            for (const std::string &packet : outbox)
                Post(packet);
            enet_host_flush(m_host);
        }
    }
    // Called from the worker alone, so the seal and the peer need no lock.
    void Post(const std::string &plain)
    {
        const std::string packet = m_seal.Active() ? m_seal.Sealed(plain) : plain;
        if (m_joiner)
            enet_peer_send(m_joiner, 0,
                           enet_packet_create(packet.data(), packet.size(), ENET_PACKET_FLAG_RELIABLE));
    }

    static inline ScriptedHost *s_current = nullptr;
    netplay::SessionInfo m_info;
    ENetHost *m_host = nullptr;
    ENetPeer *m_joiner = nullptr;
    netplay::Seal m_seal;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_outbox;
};

inline std::unique_ptr<Participant> Joiner(const std::string &name, netplay::ServiceOptions o = {})
{
    return std::make_unique<Participant>(netplay::CreateEnetDirectPlay(o), name);
}

// Gives back null when the address or the session cannot be opened, so callers check the pointer
// before using it. The player name "hana" counts as taken for those who join.
inline std::unique_ptr<Participant> Host(const Lane &lane, DWORD maxPlayers, netplay::ServiceOptions o = {})
{
    o.bindAddress = lane.bind;
    o.port = lane.port;
    auto host = std::make_unique<Participant>(netplay::CreateEnetDirectPlay(o), "hana");
    if (host->Initialize(lane.bind) != DP_OK || host->Host("studio", maxPlayers) != DP_OK)
        return nullptr;
    return host;
}

inline GUID InstanceOf(Participant &host)
{
    // Holds the description together with the strings stored behind it. Only the GUID is returned,
    // as the string pointers would not outlive this buffer.
    std::vector<unsigned char> buffer(512);
    DWORD size = static_cast<DWORD>(buffer.size());
    host.dp->GetSessionDesc(buffer.data(), &size);
    DPSESSIONDESC2 desc;
    std::memcpy(&desc, buffer.data(), sizeof desc);
    return desc.guidInstance;
}

inline std::size_t PlayerCount(Participant &p)
{
    std::size_t n = 0;
    p.dp->EnumPlayers(
        nullptr,
        [](DPID, DWORD, const DPNAME *, DWORD, void *c) -> BOOL {
            ++*static_cast<std::size_t *>(c);
            // Continues the enumeration; FALSE would stop the count at one.
            return TRUE;
        },
        &n, 0);
    return n;
}

} // namespace nptest
