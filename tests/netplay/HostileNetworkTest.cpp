// The network service against a hostile host or network, on loopback: a
// host that breaks the protocol, floods of connections that never complete
// or never take part, a flooding peer, oversized unguaranteed messages and
// search answers from where nobody asked.

#include "RawPeer.h"
#include "Worlds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace nptest;
using namespace netplay::wire;

namespace
{

constexpr DPID kBossId = 0x5000;   // the scripted host's own player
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
        s_current = this;
        m_host->intercept = [](ENetHost *h, ENetEvent *) -> int {
            const auto request = DecodeEnumRequest(h->receivedData, h->receivedDataLength);
            if (!request)
                return 0;
            const std::string reply = EncodeEnumReply({request->nonce, s_current->m_info, 1});
            ENetBuffer b{const_cast<char *>(reply.data()), reply.size()};
            enet_socket_send(h->socket, &h->receivedAddress, &b, 1);
            return 1;
        };
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedHost()
    {
        m_stop = true;
        m_thread.join();
        enet_host_destroy(m_host);
        s_current = nullptr;
    }
    bool Ok() const { return m_host != nullptr; }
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
            while (enet_host_service(m_host, &ev, 5) > 0) {
                if (ev.type != ENET_EVENT_TYPE_RECEIVE)
                    continue;
                const auto kind = KindOf(ev.packet->data, ev.packet->dataLength);
                if (kind == Kind::JoinRequest) {
                    m_joiner = ev.peer;
                    Post(Encode(PlayerAdded{kBossId, DPPLAYER_SESSIONHOST, false, "boss"}));
                    Post(Encode(JoinAccept{m_info}));
                } else if (kind == Kind::CreatePlayer) {
                    const auto p = Decode<CreatePlayer>(ev.packet->data, ev.packet->dataLength);
                    Post(Encode(CreatePlayerReply{p ? p->tag : 0, DP_OK, kJoinerId}));
                }
                enet_packet_destroy(ev.packet);
            }
            std::vector<std::string> outbox;
            {
                std::lock_guard lock(m_mutex);
                outbox.swap(m_outbox);
            }
            for (const std::string &packet : outbox)
                Post(packet);
            enet_host_flush(m_host);
        }
    }
    void Post(const std::string &packet)
    {
        if (m_joiner)
            enet_peer_send(m_joiner, 0,
                           enet_packet_create(packet.data(), packet.size(), ENET_PACKET_FLAG_RELIABLE));
    }

    static inline ScriptedHost *s_current = nullptr;
    netplay::SessionInfo m_info;
    ENetHost *m_host = nullptr;
    ENetPeer *m_joiner = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_outbox;
};

std::unique_ptr<Participant> Joiner(const std::string &name, netplay::ServiceOptions o = {})
{
    return std::make_unique<Participant>(netplay::CreateEnetDirectPlay(o), name);
}

std::unique_ptr<Participant> Host(const Lane &lane, DWORD maxPlayers, netplay::ServiceOptions o = {})
{
    o.bindAddress = lane.bind;
    o.port = lane.port;
    auto host = std::make_unique<Participant>(netplay::CreateEnetDirectPlay(o), "hana");
    if (host->Initialize(lane.bind) != DP_OK || host->Host("studio", maxPlayers) != DP_OK)
        return nullptr;
    return host;
}

GUID InstanceOf(Participant &host)
{
    std::vector<unsigned char> buffer(512);
    DWORD size = static_cast<DWORD>(buffer.size());
    host.dp->GetSessionDesc(buffer.data(), &size);
    DPSESSIONDESC2 desc;
    std::memcpy(&desc, buffer.data(), sizeof desc);
    return desc.guidInstance;
}

std::size_t PlayerCount(Participant &p)
{
    std::size_t n = 0;
    p.dp->EnumPlayers(
        nullptr,
        [](DPID, DWORD, const DPNAME *, DWORD, void *c) -> BOOL {
            ++*static_cast<std::size_t *>(c);
            return TRUE;
        },
        &n, 0);
    return n;
}

} // namespace

TEST(HostileHost, MessagesFromNobodyOrToOthersAreDropped)
{
    const Lane lane = Lane::ForCurrentTest();
    ScriptedHost host(lane, 10);
    ASSERT_TRUE(host.Ok());
    auto a = Joiner("aki");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    ASSERT_EQ(a->id, kJoinerId);

    host.Send(Encode(PlayerAdded{0x6000, 0, true, "bun"}));
    host.Send(Encode(Data{true, 0, a->id, "from id 0"}));
    host.Send(Encode(Data{true, 0x7777, a->id, "from a stranger"}));
    host.Send(Encode(Data{true, a->id, 0, "from myself"}));
    host.Send(Encode(Data{true, 0x6000, 0x6000, "for someone else"}));
    host.Send(Encode(Chat{0, 0, "chat from id 0"}));
    host.Send(Encode(Chat{0x7777, a->id, "chat from a stranger"}));
    host.Send(Encode(Chat{0x6000, kBossId, "chat for someone else"}));
    host.Send(Encode(Data{true, 0x6000, a->id, "real"}));
    host.Send(Encode(Chat{0x6000, 0, "real chat"}));
    ASSERT_TRUE(
        a->WaitFor([&] { return a->Count([](const Received &r) { return r.data == "real chat"; }) == 1; }));
    a->WaitFor([] { return false; }, 100);
    for (const Received &r : a->log) {
        if (r.sysType == DPSYS_CREATEPLAYERORGROUP)
            continue;
        EXPECT_TRUE(r.data == "real" || r.data == "real chat") << r.data;
        EXPECT_EQ(r.sysType == 0 ? r.from : r.subject, 0x6000u) << r.data;
    }
    EXPECT_EQ(a->CountSystem(DPSYS_SESSIONLOST, 0), 0u);
}

TEST(HostileHost, AnnouncingMorePlayersThanASessionHoldsLosesTheJoiner)
{
    // A session without a maximum still holds a bounded number.
    const Lane lane = Lane::ForCurrentTest();
    ScriptedHost host(lane, 0);
    ASSERT_TRUE(host.Ok());
    auto a = Joiner("aki");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    for (DPID id = 0x10000; id < 0x10000 + 2 * netplay::kMaxSessionPlayers; ++id)
        host.Send(Encode(PlayerAdded{id, 0, true, std::string(255, 'n')}));
    ASSERT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_SESSIONLOST, 0) == 1; }));
    EXPECT_EQ(PlayerCount(*a), netplay::kMaxSessionPlayers);
    std::string m = "anyone?";
    EXPECT_EQ(a->dp->Send(a->id, 0, DPSEND_GUARANTEED, m.data(), m.size()), DPERR_SESSIONLOST);
}

TEST(HostileHost, RemovingTheJoinersOwnPlayerLosesTheSession)
{
    const Lane lane = Lane::ForCurrentTest();
    ScriptedHost host(lane, 10);
    ASSERT_TRUE(host.Ok());
    auto a = Joiner("aki");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    host.Send(Encode(PlayerRemoved{a->id}));
    ASSERT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_SESSIONLOST, 0) == 1; }));
    std::string m = "anyone?";
    EXPECT_EQ(a->dp->Send(a->id, 0, DPSEND_GUARANTEED, m.data(), m.size()), DPERR_SESSIONLOST);
}

TEST(HostileHost, SendingPastTheJoinersBoundsLosesTheJoinerWithItsQueueBounded)
{
    // The joiner does not read while the host sends; what it holds stays
    // within its bound (100 messages here), and it leaves the host, saying
    // the host broke the protocol.
    struct Case {
        const char *what;
        std::function<std::vector<std::string>(DPID joiner)> script;
    };
    auto overAndOver = [](bool announce) {
        return [announce](DPID) {
            std::vector<std::string> packets;
            for (DPID i = 0; i < 2000; ++i) {
                packets.push_back(Encode(PlayerAdded{0x20000 + i, 0, announce, "ghost"}));
                packets.push_back(Encode(PlayerRemoved{0x20000 + i}));
            }
            return packets;
        };
    };
    const Case cases[] = {
        {"announced players added and removed over and over", overAndOver(true)},
        {"players added silently after the join and removed", overAndOver(false)},
        {"places for ordered messages never sent",
         [](DPID) { return std::vector<std::string>{Encode(OrderedPlaced{5})}; }},
        {"chat past the bound",
         [](DPID joiner) {
             std::vector<std::string> packets{Encode(PlayerAdded{0x6000, 0, true, "bun"})};
             for (int i = 0; i < 500; ++i)
                 packets.push_back(Encode(Chat{0x6000, joiner, "hello"}));
             return packets;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Lane lane = Lane::ForCurrentTest();
        ScriptedHost host(lane, 10);
        ASSERT_TRUE(host.Ok());
        netplay::ServiceOptions o;
        o.inbox.maxMessages = 100;
        auto a = Joiner("aki", o);
        ASSERT_EQ(a->Join(lane.hostText), DP_OK);
        for (std::string &packet : c.script(a->id))
            host.Send(std::move(packet));
        std::string m = "anyone?";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (a->dp->Send(a->id, 0, DPSEND_GUARANTEED, m.data(), m.size()) != DPERR_SESSIONLOST &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        a->Pump();
        // The bound, the players there (whose departures may pass it) and
        // the news of the lost session.
        EXPECT_LE(a->log.size(), 100u + 3u);
        ASSERT_EQ(a->CountSystem(DPSYS_SESSIONLOST, 0), 1u);
        EXPECT_EQ(a->Count([](const Received &r) { return r.sysType == DPSYS_SESSIONLOST; }), 1u);
        for (const Received &r : a->log)
            if (r.sysType == DPSYS_SESSIONLOST)
                EXPECT_EQ(r.flags, DPLOST_BROKEN);
    }
}

TEST(HostileHost, ADescriptionOfAnotherSessionIsRefused)
{
    const Lane lane = Lane::ForCurrentTest();
    ScriptedHost host(lane, 10);
    ASSERT_TRUE(host.Ok());
    auto a = Joiner("aki");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    auto description = [&] {
        std::vector<unsigned char> buffer(512);
        DWORD size = static_cast<DWORD>(buffer.size());
        EXPECT_EQ(a->dp->GetSessionDesc(buffer.data(), &size), DP_OK);
        DPSESSIONDESC2 desc;
        std::memcpy(&desc, buffer.data(), sizeof desc);
        return std::make_pair(desc, std::string(desc.lpszSessionNameA));
    };
    const auto [joined, joinedName] = description();
    // The host's own session, renamed: taken.
    host.Send(Encode(SessionDesc{{joined.guidInstance, joined.guidApplication, 0, 7, "renamed"}}));
    ASSERT_TRUE(a->WaitFor([&] { return description().second == "renamed"; }));
    // Another instance, another application: refused. A chat line after
    // them shows they have been read.
    netplay::SessionInfo other{netplay::NewGuid(), joined.guidApplication, 0, 5, "elsewhere"};
    host.Send(Encode(SessionDesc{other}));
    other.instance = joined.guidInstance;
    other.application = netplay::NewGuid();
    host.Send(Encode(SessionDesc{other}));
    host.Send(Encode(PlayerAdded{0x6000, 0, true, "bun"}));
    host.Send(Encode(Chat{0x6000, 0, "done"}));
    ASSERT_TRUE(a->WaitFor([&] { return a->Count([](const Received &r) { return r.data == "done"; }) == 1; }));
    const auto [now, nowName] = description();
    EXPECT_EQ(nowName, "renamed");
    EXPECT_EQ(now.guidInstance, joined.guidInstance);
    EXPECT_EQ(now.guidApplication, joined.guidApplication);
    EXPECT_EQ(now.dwMaxPlayers, 7u);
    EXPECT_EQ(a->CountSystem(DPSYS_SESSIONLOST, 0), 0u);
}

TEST(HostileNetwork, AFloodOfHalfOpenConnectionsDoesNotKeepJoinersOut)
{
    const Lane lane = Lane::ForCurrentTest();
    netplay::ServiceOptions patient; // the half-open ones wait for as long as they like
    patient.handshakeTimeoutMs = 60000;
    auto host = Host(lane, 10, patient);
    ASSERT_TRUE(host);
    // Connects that never answer the handshake: one from each of many
    // addresses (as forged ones would come), and many from one.
    ENetAddress target{};
    enet_address_set_host_ip(&target, lane.bind.c_str());
    target.port = lane.port;
    std::vector<ENetHost *> ghosts;
    for (int i = 0; i < 84; ++i) {
        ENetAddress from{};
        const std::string source = Lane::ForCurrentTest(i < 64 ? 1 + i : 100).bind;
        enet_address_set_host_ip(&from, source.c_str());
        ENetHost *ghost = enet_host_create(&from, 1, 1, 0, 0);
        ASSERT_NE(ghost, nullptr);
        enet_host_connect(ghost, &target, 1, 0);
        enet_host_flush(ghost);
        ghosts.push_back(ghost);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // all of them taken in

    auto a = Joiner("aki");
    EXPECT_EQ(a->Join(lane.hostText), DP_OK);
    ASSERT_TRUE(host->WaitFor([&] { return host->CountSystem(DPSYS_CREATEPLAYERORGROUP, a->id) == 1; }));
    for (ENetHost *ghost : ghosts)
        enet_host_destroy(ghost);
}

namespace
{

// A UDP socket of the test's own at `ip`, any port; reads time out quickly.
int RawSocket(const std::string &ip, sockaddr_in &address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return -1;
    timeval tv{0, 50000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// The datagram with which ENet asks for a connection, as one of its clients
// sends it (caught on a socket of ours).
std::string ConnectDatagram(const std::string &ip)
{
    sockaddr_in catcher{};
    const int fd = RawSocket(ip, catcher);
    ENetHost *client = enet_host_create(nullptr, 1, 1, 0, 0);
    ENetAddress to{};
    to.host = catcher.sin_addr.s_addr;
    to.port = ntohs(catcher.sin_port);
    enet_host_connect(client, &to, 1, 0);
    enet_host_flush(client);
    char buffer[1500];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    enet_host_destroy(client);
    ::close(fd);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

TEST(HostileNetwork, HalfOpenConnectionsAreFewPerAddressAndSoonGivenUp)
{
    const Lane lane = Lane::ForCurrentTest();
    netplay::ServiceOptions o;
    o.handshakeTimeoutMs = 1200;
    auto host = Host(lane, 10, o);
    ASSERT_TRUE(host);
    const std::string connect = ConnectDatagram(Lane::ForCurrentTest(2).bind);
    ASSERT_FALSE(connect.empty());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(lane.port);
    inet_pton(AF_INET, lane.bind.c_str(), &to.sin_addr);

    // Ten connects from one address, none of which answers the handshake.
    std::vector<int> sockets;
    for (int i = 0; i < 10; ++i) {
        sockaddr_in self{};
        sockets.push_back(RawSocket(Lane::ForCurrentTest(1).bind, self));
        ASSERT_GE(sockets.back(), 0);
        ::sendto(sockets.back(), connect.data(), connect.size(), 0, reinterpret_cast<sockaddr *>(&to),
                 sizeof to);
    }
    // Count the handshake datagrams each gets for three seconds: ENet sends
    // its answer again after half a second, after one more, after two more...
    // Those past what one address may hold are refused at once instead.
    std::vector<int> answers(sockets.size(), 0);
    std::vector<int> refusals(sockets.size(), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end)
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            char buffer[1500];
            ssize_t n;
            while ((n = ::recv(sockets[i], buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                ++(DecodeConnectRefusal(buffer, static_cast<std::size_t>(n)) ? refusals[i] : answers[i]);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    int answered = 0;
    int refused = 0;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        answered += answers[i] > 0 ? 1 : 0;
        refused += refusals[i] > 0 ? 1 : 0;
        EXPECT_FALSE(answers[i] > 0 && refusals[i] > 0) << "connection " << i;
        // Given up after 1.2 s: the first answer and one repeat, not the
        // one at 1.5 s.
        EXPECT_LE(answers[i], 2) << "connection " << i;
        ::close(sockets[i]);
    }
    EXPECT_EQ(answered, 8); // the most one address may hold
    EXPECT_EQ(refused, 2);
}

TEST(HostileNetwork, WhatAHostHoldsForItsPeersIsBoundedInTotal)
{
    const Lane lane = Lane::ForCurrentTest();
    netplay::ServiceOptions o;
    o.maxQueuedBytesTotal = 256 * 1024; // two joined peers: 128 KiB each
    auto host = Host(lane, 10, o);
    ASSERT_TRUE(host);
    // Two joiners that stop taking anything (no acknowledgements).
    RawPeer b, c;
    DPID ids[2] = {};
    RawPeer *peers[2] = {&b, &c};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(peers[i]->Connect(lane.bind, lane.port));
        ASSERT_TRUE(peers[i]->Join(InstanceOf(*host), kAppGuid));
        ids[i] = peers[i]->CreatePlayer(i ? "chika" : "bun");
        ASSERT_NE(ids[i], 0u);
    }
    // Well under what one peer may hold (8 MiB), well over its share.
    std::string m(4096, 'm');
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(host->dp->Send(host->id, 0, DPSEND_GUARANTEED, m.data(), m.size()), DP_OK);
    for (DPID id : ids)
        EXPECT_TRUE(host->WaitFor([&] { return host->CountSystem(DPSYS_DESTROYPLAYERORGROUP, id) == 1; }));
}

TEST(HostileNetwork, JoinedConnectionsThatNeverCreateAPlayerAreDropped)
{
    const Lane lane = Lane::ForCurrentTest();
    netplay::ServiceOptions o;
    o.joinTimeoutMs = 800;
    auto host = Host(lane, 7, o);
    ASSERT_TRUE(host);
    // Six joined connections without a player fill the session with its host.
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(idle.back()->Connect(lane.bind, lane.port));
        ASSERT_TRUE(idle.back()->Join(InstanceOf(*host), kAppGuid));
    }
    auto early = Joiner("early");
    EXPECT_EQ(early->Join(lane.hostText), DPERR_NONEWPLAYERS);

    // They are dropped once their time is up, and a real joiner gets in.
    for (auto &peer : idle)
        EXPECT_TRUE(peer->Await([](const ENetEvent &ev) { return ev.type == ENET_EVENT_TYPE_DISCONNECT; }));
    auto a = Joiner("aki");
    EXPECT_EQ(a->Join(lane.hostText), DP_OK);
}

TEST(HostileNetwork, AnUnguaranteedMessageNeverCostsAFullJoinerItsSession)
{
    const Lane lane = Lane::ForCurrentTest();
    auto host = Host(lane, 10);
    ASSERT_TRUE(host);
    netplay::ServiceOptions small;
    small.inbox.maxMessages = 20;
    auto a = Joiner("aki", small);
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    ASSERT_TRUE(host->WaitFor([&] { return host->CountSystem(DPSYS_CREATEPLAYERORGROUP, a->id) == 1; }));
    // Everything the host had for the joiner so far has been read: its queue
    // starts empty.
    std::string readyText = "ready", lastText = "last";
    DPCHAT ready{sizeof(DPCHAT), 0, readyText.data()};
    ASSERT_EQ(host->dp->SendChatMessage(host->id, a->id, DPSEND_GUARANTEED, &ready), DP_OK);
    ASSERT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_CHAT, host->id) == 1; }));
    const std::size_t before = a->log.size();

    // The joiner does not read: its queue fills with small messages, then
    // large ones come that ENet must cut into pieces (and so carries
    // reliably). Being unguaranteed, they are dropped.
    std::string m(16, 's');
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(host->dp->Send(host->id, a->id, 0, m.data(), m.size()), DP_OK);
    std::string big(2000, 'B');
    ASSERT_EQ(host->dp->Send(host->id, a->id, 0, big.data(), big.size()), DP_OK);
    ASSERT_EQ(host->dp->Send(host->id, 0, 0, big.data(), big.size()), DP_OK);
    // A guaranteed chat line goes last on the same ordered channel; once it
    // is queued, so is everything sent before it. Looked for without taking
    // anything out, which would make room for more.
    DPCHAT last{sizeof(DPCHAT), 0, lastText.data()};
    ASSERT_EQ(host->dp->SendChatMessage(host->id, a->id, DPSEND_GUARANTEED, &last), DP_OK);
    auto lastQueued = [&] {
        std::vector<unsigned char> peeked(512);
        DPID from = DPID_SYSMSG, to = 0;
        DWORD size = static_cast<DWORD>(peeked.size());
        if (a->dp->Receive(&from, &to, DPRECEIVE_FROMPLAYER | DPRECEIVE_PEEK, peeked.data(), &size) != DP_OK)
            return false;
        DWORD type = 0;
        std::memcpy(&type, peeked.data(), sizeof type);
        return type == DPSYS_CHAT;
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!lastQueued() && std::chrono::steady_clock::now() < giveUp)
        a->event.Wait(20);

    a->Pump();
    EXPECT_EQ(a->CountSystem(DPSYS_SESSIONLOST, 0), 0u);
    ASSERT_EQ(a->CountSystem(DPSYS_CHAT, host->id), 2u) << "the last line never came";
    // Droppable messages fill three quarters of the bound; the rest is kept
    // for guaranteed ones.
    EXPECT_EQ(a->Messages().size(), 15u);
    EXPECT_EQ(a->log.back().data, "last");
    EXPECT_EQ(a->log.size() - before, 16u);
    std::string after = "still here";
    ASSERT_EQ(host->dp->Send(host->id, a->id, DPSEND_GUARANTEED, after.data(), after.size()), DP_OK);
    EXPECT_TRUE(
        a->WaitFor([&] { return a->Count([&](const Received &r) { return r.data == after; }) == 1; }));
}

TEST(HostileNetwork, AFloodingPeerDoesNotHoldBackTheHostsOwnMessages)
{
    // A reader that takes nothing for a while, so that whatever the host
    // relays to it piles up behind the link: the host's own messages sent
    // then must still come out ahead of that pile. A long time-out keeps the
    // silent reader in the session.
    const Lane lane = Lane::ForCurrentTest();
    netplay::ServiceOptions patient;
    patient.peerTimeoutMs = 60000;
    auto host = Host(lane, 10, patient);
    ASSERT_TRUE(host);
    RawPeer reader;
    ASSERT_TRUE(reader.Connect(lane.bind, lane.port));
    ASSERT_TRUE(reader.Join(InstanceOf(*host), kAppGuid));
    const DPID readerId = reader.CreatePlayer("reader");
    ASSERT_NE(readerId, 0u);
    auto flooder = Joiner("flood");
    ASSERT_EQ(flooder->Join(lane.hostText), DP_OK);

    // Twice what the link hands to ENet at once: the rest waits in its backlog.
    constexpr int kFlood = 24000;
    const std::string f = "f";
    for (int i = 0; i < kFlood; ++i)
        ASSERT_EQ(flooder->dp->Send(flooder->id, 0, DPSEND_GUARANTEED, const_cast<char *>(f.data()), 1), DP_OK);
    // The host has taken in the whole flood: every relay of it is queued.
    const auto flood = [&] {
        return host->Count([&](const Received &r) { return r.sysType == 0 && r.data == f; });
    };
    ASSERT_TRUE(host->WaitFor([&] { return flood() == static_cast<std::size_t>(kFlood); }, 60000));
    constexpr std::uint32_t kCount = 40;
    for (std::uint32_t i = 0; i < kCount; ++i)
        ASSERT_EQ(host->dp->Send(host->id, readerId, DPSEND_GUARANTEED, &i, sizeof i), DP_OK);

    // Now the reader reads: the host's own all come before the flood's end.
    std::vector<std::uint32_t> own;
    int floodRead = 0;
    int floodAfterOwn = 0;
    ASSERT_TRUE(reader.Await(
        [&](const ENetEvent &ev) {
            if (ev.type != ENET_EVENT_TYPE_RECEIVE)
                return false;
            const auto data = Decode<Data>(ev.packet->data, ev.packet->dataLength);
            if (!data)
                return false;
            if (data->body == "f") {
                ++floodRead;
                floodAfterOwn += own.size() == kCount ? 1 : 0;
            } else if (data->from == host->id && data->body.size() == sizeof(std::uint32_t)) {
                std::uint32_t n;
                std::memcpy(&n, data->body.data(), sizeof n);
                own.push_back(n);
            }
            return floodRead == kFlood;
        },
        60000));
    ASSERT_EQ(own.size(), kCount);
    for (std::uint32_t i = 0; i < kCount; ++i)
        EXPECT_EQ(own[i], i);
    EXPECT_GT(floodAfterOwn, 0) << "the host's own waited behind everything it passed on";
}

TEST(HostileNetwork, SearchAnswersCountOnlyFromTheAddressAsked)
{
    const Lane asked = Lane::ForCurrentTest(), elsewhere = Lane::ForCurrentTest(1);
    auto bound = [&asked](const Lane &lane) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(asked.port); // the same port, another address
        inet_pton(AF_INET, lane.bind.c_str(), &address.sin_addr);
        timeval tv{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ? fd : -1;
    };
    const int askedSocket = bound(asked);
    const int otherSocket = bound(elsewhere);
    ASSERT_GE(askedSocket, 0);
    ASSERT_GE(otherSocket, 0);

    auto searcher = Joiner("seeker");
    ASSERT_EQ(searcher->Initialize(asked.bind + ":" + std::to_string(asked.port)), DP_OK);
    std::atomic<int> phase{0}; // 0: answer from elsewhere, 1: answer from the address asked
    std::atomic<bool> stop{false};
    std::thread responder([&] {
        const netplay::SessionInfo info{netplay::NewGuid(), kAppGuid, 0, 10, "mirage"};
        while (!stop) {
            char request[256];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t n = ::recvfrom(askedSocket, request, sizeof request, 0,
                                         reinterpret_cast<sockaddr *>(&from), &fromSize);
            const auto decoded =
                n > 0 ? DecodeEnumRequest(request, static_cast<std::size_t>(n)) : std::nullopt;
            if (!decoded)
                continue;
            const std::string reply = EncodeEnumReply({decoded->nonce, info, 1});
            ::sendto(phase == 0 ? otherSocket : askedSocket, reply.data(), reply.size(), 0,
                     reinterpret_cast<sockaddr *>(&from), fromSize);
        }
    });
    EXPECT_TRUE(searcher->Search(1500).empty());
    phase = 1;
    EXPECT_EQ(searcher->Search(1500).size(), 1u);
    stop = true;
    responder.join();
    ::close(askedSocket);
    ::close(otherSocket);
}

// A joined connection hears messages only once its player exists: what was
// sent before is not passed on to it, even if it would have arrived after
// the player's making (the host's own packets go first toward a peer).
TEST(HostileNetwork, AConnectionHearsMessagesOnlyOnceItsPlayerExists)
{
    const Lane lane = Lane::ForCurrentTest();
    auto host = Host(lane, 10);
    ASSERT_TRUE(host);
    auto a = Joiner("aki");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    RawPeer raw;
    ASSERT_TRUE(raw.Connect(lane.bind, lane.port));
    ASSERT_TRUE(raw.Join(InstanceOf(*host), kAppGuid));

    auto isData = [](const std::string &p) {
        return !p.empty() && p[0] == static_cast<char>(netplay::wire::Kind::Data);
    };
    auto isChat = [](const std::string &p) {
        return !p.empty() && p[0] == static_cast<char>(netplay::wire::Kind::Chat);
    };
    std::string before = "before";
    ASSERT_EQ(host->dp->Send(host->id, 0, DPSEND_GUARANTEED, before.data(), before.size()), DP_OK);
    ASSERT_EQ(a->dp->Send(a->id, 0, DPSEND_GUARANTEED, before.data(), before.size()), DP_OK);
    DPCHAT chat{sizeof(DPCHAT), 0, before.data()};
    ASSERT_EQ(a->dp->SendChatMessage(a->id, 0, DPSEND_GUARANTEED, &chat), DP_OK);
    ASSERT_TRUE(host->WaitFor([&] { return host->Messages().size() == 1; }));
    raw.Await([](const ENetEvent &) { return false; }, 300);
    EXPECT_EQ(std::count_if(raw.packets.begin(), raw.packets.end(), isData), 0);
    EXPECT_EQ(std::count_if(raw.packets.begin(), raw.packets.end(), isChat), 0);

    ASSERT_NE(raw.CreatePlayer("late"), 0u);
    std::string after = "after";
    ASSERT_EQ(host->dp->Send(host->id, 0, DPSEND_GUARANTEED, after.data(), after.size()), DP_OK);
    ASSERT_EQ(a->dp->Send(a->id, 0, DPSEND_GUARANTEED, after.data(), after.size()), DP_OK);
    int data = 0;
    EXPECT_TRUE(raw.Await([&](const ENetEvent &ev) {
        data += RawPeer::IsKind(ev, netplay::wire::Kind::Data) ? 1 : 0;
        return data == 2;
    }));
}
