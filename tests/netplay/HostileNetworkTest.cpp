// The network service against a hostile network, on loopback: floods of
// connections that never complete or never take part, a flooding peer,
// oversized unguaranteed messages and search answers from where nobody
// asked. A host that breaks the protocol: HostileHostTest.cpp.

#include "RawPeer.h"
#include "ScriptedHost.h"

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
        ASSERT_EQ(flooder->dp->Send(flooder->id, 0, DPSEND_GUARANTEED, const_cast<char *>(f.data()), 1),
                  DP_OK);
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
