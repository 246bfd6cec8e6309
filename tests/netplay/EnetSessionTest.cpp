// The network service over real sockets on loopback: several participants
// in one process, each on its own service object.

#include "RawPeer.h"
#include "Worlds.h"

#include "netplay/EnetDirectPlay.h"
#include "netplay/Wire.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace nptest;

namespace
{

// Runs the ENet-backed DirectPlay service end to end: hosts and joiners exchange real UDP
// datagrams, and the checks read the messages each participant has collected. Delivery is
// asynchronous, so a test opens a host on its Lane, joins through the lane's host text and then
// waits for a condition with a time limit. Where the service itself would not produce the wanted
// traffic, a RawPeer, a plain socket or a bare ENetHost with its own thread plays one side.
// ServiceOptions shrink bounds and time-outs so that limits are reached quickly. A scripted host's
// thread has to be joined before its ENetHost is destroyed.
std::unique_ptr<Participant> MakeHost(const Lane &lane, const std::string &name,
                                      netplay::ServiceOptions o = {})
{
    // The lane's address and port replace whatever the caller's options held; o is a copy, so the
    // caller's own options stay as they were.
    o.bindAddress = lane.bind;
    o.port = lane.port;
    return std::make_unique<Participant>(netplay::CreateEnetDirectPlay(o), name);
}

// A host with its player, its session named "studio"; null when it could not open.
std::unique_ptr<Participant> OpenHost(const Lane &lane, DWORD maxPlayers, netplay::ServiceOptions o = {})
{
    auto host = MakeHost(lane, "hana", o);
    const HRESULT init = host->Initialize(lane.bind);
    // A failed Initialize is carried through as the result, so Host is not called on an
    // uninitialised service and the code printed below is that of the first failure.
    const HRESULT open = SUCCEEDED(init) ? host->Host("studio", maxPlayers) : init;
    if (FAILED(open)) {
        // ADD_FAILURE records the failure without returning, which an ASSERT could not do in a
        // function with a return value. The caller's ASSERT_TRUE on the null pointer then ends the
        // test.
        ADD_FAILURE() << "hosting failed: " << std::hex << open;
        return nullptr;
    }
    return host;
}

// No address or port is set here: a joiner gets its target from the text passed to Join.
std::unique_ptr<Participant> MakeJoiner(const std::string &name, netplay::ServiceOptions o = {})
{
    return std::make_unique<Participant>(netplay::CreateEnetDirectPlay(o), name);
}

} // namespace

TEST(EnetSession, ThousandsOfNonGuaranteedMessagesAllArriveOverLoopback)
{
    const Lane lane = Lane::ForCurrentTest();
    auto host = OpenHost(lane, 10);
    ASSERT_TRUE(host);
    auto a = MakeJoiner("aki");
    auto b = MakeJoiner("bun");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    ASSERT_EQ(b->Join(lane.hostText), DP_OK);
    // Join returning for b does not show that a has heard of b. Waiting for the creation message
    // makes sure a knows the id it is about to send to.
    ASSERT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_CREATEPLAYERORGROUP, b->id) == 1; }));

    // Relayed through the host, in bursts the way strokes are drawn, at a
    // rate the link is seen to carry: each connection is paced to its link,
    // and unguaranteed messages past what it takes are dropped, not queued.
    constexpr int kCount = 6000;
    // b reads on its own thread while the main thread sends, so its queue drains during the
    // bursts. After 20 s the wait gives up, and the size check below reports what is missing.
    std::thread reader(
        [&] { b->WaitFor([&] { return b->Messages().size() >= std::size_t(kCount); }, 20000); });
    for (int i = 0; i < kCount; ++i) {
        // The first word carries the message's index, which lets the receiving side check the
        // order as well as the count.
        std::uint32_t body[4] = {std::uint32_t(i), 0, 0, 0};
        ASSERT_EQ(a->dp->Send(a->id, b->id, 0, body, sizeof body), DP_OK);
        // Pauses after messages 19, 39, 59 and so on: 6000 / 20 = 300 pauses of at least 2 ms
        // spread the sending over 0.6 s or more.
        if (i % 20 == 19)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Once the reader has ended, the main thread is the only one using b.
    reader.join();
    const auto messages = b->Messages();
    ASSERT_EQ(messages.size(), std::size_t(kCount));
    for (int i = 0; i < kCount; ++i) {
        std::uint32_t n;
        // Copied out because the message is a plain byte buffer. With the count already equal to
        // kCount, index i at position i rules out loss, duplicates and reordering together.
        std::memcpy(&n, messages[i].data.data(), 4);
        ASSERT_EQ(n, std::uint32_t(i));
    }
}

TEST(EnetSession, AHostTextThatNamesNoHostIsRefused)
{
    auto p = MakeJoiner("aki");
    // .invalid is a reserved top-level domain, so the name cannot resolve. The numeric address
    // that follows goes to the same object, showing that a failed Initialize leaves it usable.
    EXPECT_EQ(p->Initialize("no such host.invalid"), DPERR_NOCONNECTION);
    EXPECT_EQ(p->Initialize(Lane::ForCurrentTest().bind), DP_OK);
}

TEST(EnetSession, JoinerVanishingWithoutAWordIsDestroyedForTheOthers)
{
    using netplay::wire::Kind;
    using netplay::wire::Writer;
    const Lane lane = Lane::ForCurrentTest();
    netplay::ServiceOptions quick;
    quick.peerTimeoutMs = 1500;
    auto host = OpenHost(lane, 10, quick);
    ASSERT_TRUE(host);
    auto a = MakeJoiner("aki");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);

    std::vector<unsigned char> buffer(512);
    // size goes in as the buffer's capacity, and 512 bytes leave room for the text stored with the
    // structure. The raw peer needs the instance GUID from it in order to join.
    DWORD size = buffer.size();
    ASSERT_EQ(host->dp->GetSessionDesc(buffer.data(), &size), DP_OK);
    DPSESSIONDESC2 desc;
    std::memcpy(&desc, buffer.data(), sizeof desc);

    DPID ghostId = 0;
    {
        RawPeer ghost;
        ASSERT_TRUE(ghost.Connect(lane.bind, lane.port));
        ASSERT_TRUE(ghost.Join(desc.guidInstance, kAppGuid));
        ghostId = ghost.CreatePlayer("ghost");
        ASSERT_NE(ghostId, 0u);
        // a must have seen the ghost arrive before it vanishes; otherwise the destroy message
        // awaited below would concern a player a never knew.
        ASSERT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_CREATEPLAYERORGROUP, ghostId) == 1; }));
    } // the ghost's socket closes here without a disconnect

    // Within the 1.5 s time-out set here, well before the 12 s a peer is
    // given by default.
    for (Participant *p : {host.get(), a.get()})
        EXPECT_TRUE(
            p->WaitFor([&] { return p->CountSystem(DPSYS_DESTROYPLAYERORGROUP, ghostId) == 1; }, 6000))
            << p->name;
}

// A bare ENet host on the lane, for hosts the tests script themselves.
ENetHost *EnetHostAt(const Lane &lane)
{
    ENetAddress address{};
    enet_address_set_host_ip(&address, lane.bind.c_str());
    address.port = lane.port;
    // Room for four peers on one channel, with no bandwidth limit. The result is null on failure,
    // and the caller must release it with enet_host_destroy.
    return enet_host_create(&address, 4, 1, 0, 0);
}

TEST(EnetSession, HostVanishingWithoutAWordLosesTheSession)
{
    using netplay::wire::Kind;
    using netplay::wire::Writer;
    const Lane lane = Lane::ForCurrentTest();
    // A host written directly on ENet: answers the search and the join,
    // then disappears.
    ENetHost *fakeHost = EnetHostAt(lane);
    ASSERT_NE(fakeHost, nullptr);
    netplay::SessionInfo info{netplay::NewGuid(), kAppGuid, 0, 10, "ghost town"};
    // intercept is a plain C function pointer, so its lambda cannot capture anything; this static
    // pointer is how it reaches info, which outlives the host within the test.
    static netplay::SessionInfo *s_info;
    s_info = &info;
    // ENet calls this for each datagram before parsing it. Returning 0 leaves the datagram to
    // ENet, so connections work as usual, while 1 marks a search request as already dealt with.
    fakeHost->intercept = [](ENetHost *h, ENetEvent *) -> int {
        const auto request = netplay::wire::DecodeEnumRequest(h->receivedData, h->receivedDataLength);
        if (!request)
            return 0;
        const std::string reply = netplay::wire::EncodeEnumReply({request->nonce, *s_info, 1});
        ENetBuffer b{const_cast<char *>(reply.data()), reply.size()};
        enet_socket_send(h->socket, &h->receivedAddress, &b, 1);
        return 1;
    };

    netplay::ServiceOptions quick;
    quick.peerTimeoutMs = 1500;
    auto a = MakeJoiner("aki", quick);
    std::atomic<bool> joined{false};
    netplay::Seal seal;
    netplay::kx::Keys keys;
    std::thread hostThread([&] {
        ENetEvent ev;
        // The deadline ends the thread even if Join never succeeds, so hostThread.join() below
        // cannot hang on it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!joined && std::chrono::steady_clock::now() < deadline) {
            // Waits at most 10 ms for an event, so that the joined flag is looked at often.
            if (enet_host_service(fakeHost, &ev, 10) <= 0)
                continue;
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                if (netplay::Seal::IsSealed(ev.packet->data, ev.packet->dataLength))
                    seal.Open(ev.packet->data, ev.packet->dataLength);
                netplay::wire::Reader r(ev.packet->data, ev.packet->dataLength);
                const auto kind = static_cast<Kind>(r.U8());
                std::string reply;
                // The joining exchange has three steps: a JoinRequest is answered with the host's
                // key share in the clear, a JoinConfirm with the sealed session description, and a
                // CreatePlayer with a sealed reply granting id 0x5150.
                if (kind == Kind::JoinRequest) {
                    const auto request = netplay::wire::Decode<netplay::wire::JoinRequest>(
                        ev.packet->data, ev.packet->dataLength);
                    const auto half = netplay::kx::AnswerJoiner(request->mode, "", info.instance,
                                                                request->sid, request->share);
                    reply = netplay::wire::Encode(netplay::wire::KeyShare{half->share});
                    keys = half->keys;
                } else if (kind == Kind::JoinConfirm) {
                    reply = seal.Sealed(netplay::wire::Encode(netplay::wire::JoinAccept{info}));
                } else if (kind == Kind::CreatePlayer) {
                    // r has already consumed the kind byte, so U32 takes the field right after it
                    // and the reply hands that value back to the joiner.
                    reply = seal.Sealed(netplay::wire::Encode(
                        netplay::wire::CreatePlayerReply{r.U32(), DP_OK, 0x5150, 0, "aki"}));
                }
                // r points into the packet, so nothing may be read through it after this; kind and
                // reply are copies and stay valid.
                enet_packet_destroy(ev.packet);
                // The seal starts only after the key share has been encoded unsealed, but before
                // the next packet is serviced, so the JoinConfirm can be opened with the new keys.
                if (kind == Kind::JoinRequest)
                    seal.Start(keys, true);
                if (!reply.empty()) {
                    enet_peer_send(ev.peer, 0,
                                   enet_packet_create(reply.data(), reply.size(), ENET_PACKET_FLAG_RELIABLE));
                    // Without the flush the reply would sit queued until the next
                    // enet_host_service call.
                    enet_host_flush(fakeHost);
                }
            }
        }
    });
    EXPECT_EQ(a->Join(lane.hostText), DP_OK);
    joined = true;
    // The thread services fakeHost, so it must be finished before the host is destroyed.
    // Destroying it closes the socket without telling its peers, leaving only a's own time-out to
    // notice.
    hostThread.join();
    enet_host_destroy(fakeHost); // gone, without a word

    EXPECT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_SESSIONLOST, 0) == 1; }, 8000));
}

// A host of another protocol version is found, with its version, and never
// joined: the two would misread each other's stream.
TEST(EnetSession, ASessionOfAnotherVersionIsFoundButNotJoined)
{
    const Lane lane = Lane::ForCurrentTest();
    ENetHost *oldHost = EnetHostAt(lane);
    ASSERT_NE(oldHost, nullptr);
    static netplay::SessionInfo s_old{netplay::NewGuid(), kAppGuid, 0, 10, "old studio"};
    static std::atomic<int> s_connects{0};
    // The static would keep its count if the test ran again in the same process.
    s_connects = 0;
    oldHost->intercept = [](ENetHost *h, ENetEvent *) -> int {
        const auto request = netplay::wire::DecodeEnumRequest(h->receivedData, h->receivedDataLength);
        // Swallowing these datagrams means ENet never sees a connection attempt; it is merely
        // counted, and the test ends by requiring zero.
        if (!request) {
            ++s_connects; // anything else: the joiner tried to connect
            return 1;
        }
        netplay::wire::EnumReply reply{request->nonce, s_old, 1};
        // Only the version is changed in an otherwise valid reply, so that a refusal can be put
        // down to it.
        reply.version = 1;
        const std::string bytes = netplay::wire::EncodeEnumReply(reply);
        ENetBuffer b{const_cast<char *>(bytes.data()), bytes.size()};
        enet_socket_send(h->socket, &h->receivedAddress, &b, 1);
        return 1;
    };
    std::atomic<bool> done{false};
    std::thread hostThread([&] {
        ENetEvent ev;
        while (!done)
            enet_host_service(oldHost, &ev, 10);
    });

    auto a = MakeJoiner("aki");
    EXPECT_EQ(a->Join(lane.hostText), DPERR_OTHERVERSION);
    DWORD version = 0;
    DPSESSIONDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.guidApplication = kAppGuid;
    EXPECT_EQ(a->dp->EnumSessions(&desc, 1000,
                                  [](const DPSESSIONDESC2 *found, DWORD *, DWORD, void *context) -> BOOL {
                                      // The enumeration may also call back with no session when
                                      // its time runs out, hence the null check. The host's
                                      // version arrives in dwReserved1, and returning FALSE stops
                                      // after this call.
                                      if (found != nullptr)
                                          *static_cast<DWORD *>(context) = found->dwReserved1;
                                      return FALSE;
                                  },
                                  &version, 0),
              DP_OK);
    EXPECT_EQ(version, 1u);
    done = true;
    hostThread.join();
    enet_host_destroy(oldHost);
    // Read after the thread has ended, so no later datagram can change the count.
    EXPECT_EQ(s_connects.load(), 0);
}

TEST(EnetSession, JunkAtTheHostsPortIsDroppedAndTheSessionGoesOn)
{
    using netplay::wire::Kind;
    using netplay::wire::Writer;
    const Lane lane = Lane::ForCurrentTest();
    auto host = OpenHost(lane, 10);
    ASSERT_TRUE(host);
    auto a = MakeJoiner("aki");
    auto b = MakeJoiner("bun");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    ASSERT_EQ(b->Join(lane.hostText), DP_OK);

    // Raw datagrams: noise, cut and altered search requests, a search
    // reply aimed at the host, ENet-looking headers.
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    // 200000 microseconds: recv gives up after 0.2 s and returns -1, which makes the absence of an
    // answer something the test can check.
    timeval tv{0, 200000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(lane.port);
    inet_pton(AF_INET, lane.bind.c_str(), &to.sin_addr);
    auto sendRaw = [&](const std::string &bytes) {
        ::sendto(sock, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    };
    auto answered = [&] {
        char reply[2048];
        const ssize_t n = ::recv(sock, reply, sizeof reply, 0);
        return n;
    };
    const std::string request = netplay::wire::EncodeEnumRequest({42, kAppGuid});
    std::string otherVersion = request;
    // Changing this one byte turns a valid request into one of another version, which the host is
    // still expected to answer.
    otherVersion[8] = 9;
    std::string wrongApp = netplay::wire::EncodeEnumRequest({42, netplay::NewGuid()});
    std::vector<std::string> junk = {"",
                                     "x",
                                     request.substr(0, 8),
                                     request.substr(0, 100),
                                     request + "tail",
                                     wrongApp,
                                     netplay::wire::EncodeEnumReply({1, {}, 0}),
                                     std::string("\x8f\xff\x00\x00\x82\xff", 6),
                                     std::string(1400, '\xff'),
                                     std::string(4000, 'A')};
    // The noise follows from the seed, so a failure repeats. Lengths run from 1 to 600 bytes: seed
    // 0 gives 1, seed 1 gives 38, and seed 17 gives 1 + 629 % 600 = 30.
    for (int seed = 0; seed < 300; ++seed) {
        std::string noise(1 + (seed * 37) % 600, '\0');
        for (std::size_t i = 0; i < noise.size(); ++i)
            noise[i] = static_cast<char>((seed * 131 + i * 17) ^ (i >> 3));
        junk.push_back(noise);
    }
    for (const std::string &j : junk) {
        sendRaw(j);
        // Waiting after each of the 310 datagrams would take about a minute, so only two are
        // waited for. All replies come to the same socket, so an answer to an entry sent just
        // before, such as the request with a tail, would be caught here as well.
        if (j == request.substr(0, 100) || j == wrongApp) {
            EXPECT_LT(answered(), 0) << "answered a malformed search request";
        }
    }
    // A proper request is answered, and never with more bytes than it had;
    // so is one of another version, which learns the host's from the answer.
    for (const std::string &asked : {request, otherVersion}) {
        sendRaw(asked);
        const ssize_t replySize = answered();
        EXPECT_GT(replySize, 0);
        EXPECT_LE(replySize, static_cast<ssize_t>(asked.size()));
    }
    ::close(sock);

    // A connected peer sending malformed and forged packets.
    {
        RawPeer rogue;
        ASSERT_TRUE(rogue.Connect(lane.bind, lane.port));
        rogue.Send(
            netplay::wire::Encode(netplay::wire::Data{true, a->id, 0, "before joining"})); // not joined
        std::vector<unsigned char> buffer(512);
        DWORD size = buffer.size();
        ASSERT_EQ(host->dp->GetSessionDesc(buffer.data(), &size), DP_OK);
        DPSESSIONDESC2 desc;
        std::memcpy(&desc, buffer.data(), sizeof desc);
        ASSERT_TRUE(rogue.Join(desc.guidInstance, kAppGuid));
        rogue.Send(
            netplay::wire::Encode(netplay::wire::Data{true, a->id, 0, "forged as aki"})); // not its player
        rogue.Send(netplay::wire::Encode(netplay::wire::Chat{a->id, 0, "forged chat"}));
        rogue.Send(Writer(Kind::Data).Data());                                  // cut short
        rogue.Send(Writer(Kind::Chat).U32(1).Data());                           // cut short
        // Announces 60000 bytes of text with none behind it, so a decoder that relied on the
        // length would read past the packet.
        rogue.Send(Writer(Kind::CreatePlayer).U32(1).U16(60000).Data());        // text longer than the packet
        rogue.Send(std::string("\xee\x01\x02", 3));                             // unknown kind
        rogue.Send(Writer(Kind::JoinAccept).Session({}).Data());                // a host's packet
        rogue.Send(netplay::wire::Encode(netplay::wire::DestroyPlayer{b->id})); // someone else's player
        rogue.Send(std::string(kMaxSendSize + 200, 'q'));                       // larger than any message
        // The predicate never matches, so this simply runs the connection for 200 ms and gives the
        // packets above time to go out.
        rogue.Await([](const ENetEvent &) { return false; }, 200);
    }

    std::string m = "still here";
    // The session has to work after all this: a message to id 0, everyone, must reach both the
    // host and b exactly once.
    ASSERT_EQ(a->dp->Send(a->id, 0, DPSEND_GUARANTEED, m.data(), m.size()), DP_OK);
    for (Participant *p : {host.get(), b.get()}) {
        ASSERT_TRUE(p->WaitFor([&] { return p->Count([&](const Received &r) { return r.data == m; }) == 1; }))
            << p->name;
        EXPECT_EQ(p->Count([](const Received &r) {
            return r.data.find("forged") != std::string::npos || r.data == "before joining";
        }),
                  0u)
            << p->name;
        // b is still present although the rogue asked for its removal.
        EXPECT_EQ(p->CountSystem(DPSYS_DESTROYPLAYERORGROUP, b->id), 0u) << p->name;
        for (const Received &r : p->Messages())
            EXPECT_EQ(r.from, a->id);
    }
}

TEST(EnetSession, APeerFloodingAHostThatDoesNotReadIsCutOffAtTheBound)
{
    const Lane lane = Lane::ForCurrentTest();
    netplay::ServiceOptions small;
    small.inbox.maxMessages = 100;
    auto host = OpenHost(lane, 10, small);
    ASSERT_TRUE(host);
    auto a = MakeJoiner("aki");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    ASSERT_TRUE(host->event.Wait(3000)); // its create message, left unread

    std::string m(64, 'f');
    // Three times the host's bound of 100. The loop stops at the first refused send, because the
    // host may already have cut a off by then.
    for (int i = 0; i < 300; ++i)
        if (a->dp->Send(a->id, host->id, DPSEND_GUARANTEED, m.data(), m.size()) != DP_OK)
            break;
    // The host cannot keep what it promised to deliver, so it cuts the
    // flooding peer rather than grow.
    EXPECT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_SESSIONLOST, 0) == 1; }, 5000));
    // The host reads only now. The result is not checked here, since the two expectations below
    // cover it.
    host->WaitFor([&] { return host->CountSystem(DPSYS_DESTROYPLAYERORGROUP, a->id) == 1; }, 3000);
    EXPECT_LE(host->Messages().size(), 100u);
    EXPECT_EQ(host->CountSystem(DPSYS_DESTROYPLAYERORGROUP, a->id), 1u);
}

TEST(EnetSession, AJoinersBacklogTowardTheHostIsBounded)
{
    const Lane lane = Lane::ForCurrentTest();
    auto host = OpenHost(lane, 10);
    ASSERT_TRUE(host);
    std::string m(64, 'f');
    // A joiner's own backlog toward the host is bounded too: past it a
    // guaranteed send is refused, and accepted again once it has drained.
    netplay::ServiceOptions tight;
    // With 64-byte messages, 31 make 1984 bytes and 32 make 2048, so the payload alone passes this
    // bound if nothing drains meanwhile.
    tight.maxQueuedBytesPerPeer = 2000;
    auto b = MakeJoiner("bun", tight);
    ASSERT_EQ(b->Join(lane.hostText), DP_OK);
    HRESULT hr = DP_OK;
    // The link drains while the loop fills, so the number of sends needed varies; 20000 is just a
    // ceiling. The first result other than DP_OK ends it.
    for (int i = 0; i < 20000 && hr == DP_OK; ++i)
        hr = b->dp->Send(b->id, 0, DPSEND_GUARANTEED, m.data(), m.size());
    EXPECT_EQ(hr, DPERR_BUSY);
    // The condition itself sends, so each check is a fresh attempt until one is accepted.
    EXPECT_TRUE(
        b->WaitFor([&] { return b->dp->Send(b->id, 0, DPSEND_GUARANTEED, m.data(), m.size()) == DP_OK; }));
}
