// The network service over real sockets on loopback: several participants
// in one process, each on its own service object.

#include "Participant.h"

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

// Each test gets its own host address and port so that test cases may run
// side by side.
struct Lane {
    explicit Lane(int index)
        : bind("127.0.0." + std::to_string(20 + index)), port(static_cast<std::uint16_t>(47720 + index)),
          hostText(bind + ":" + std::to_string(port))
    {
    }
    std::string bind;
    std::uint16_t port;
    std::string hostText;
};

std::unique_ptr<Participant> MakeHost(const Lane &lane, const std::string &name,
                                      netplay::ServiceOptions o = {})
{
    o.bindAddress = lane.bind;
    o.port = lane.port;
    return std::make_unique<Participant>(netplay::CreateEnetDirectPlay(o), name);
}

// A host with its player, its session named "studio"; null when it could not open.
std::unique_ptr<Participant> OpenHost(const Lane &lane, DWORD maxPlayers, netplay::ServiceOptions o = {})
{
    auto host = MakeHost(lane, "hana", o);
    const HRESULT init = host->Initialize(lane.bind);
    const HRESULT open = SUCCEEDED(init) ? host->Host("studio", maxPlayers) : init;
    if (FAILED(open)) {
        ADD_FAILURE() << "hosting failed: " << std::hex << open;
        return nullptr;
    }
    return host;
}

std::unique_ptr<Participant> MakeJoiner(const std::string &name, netplay::ServiceOptions o = {})
{
    return std::make_unique<Participant>(netplay::CreateEnetDirectPlay(o), name);
}

std::string Numbered(int i)
{
    return "msg-" + std::to_string(i) + "-xxxxxxx";
}

} // namespace

TEST(EnetSession, HostSearchJoinAndPlayerAnnouncements)
{
    const Lane lane(0);
    auto host = OpenHost(lane, 4);
    ASSERT_TRUE(host);

    auto searcher = MakeJoiner("seeker");
    ASSERT_EQ(searcher->Initialize(lane.hostText), DP_OK);
    const auto found = searcher->Search();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].session.name, "studio");
    EXPECT_EQ(found[0].session.application, kAppGuid);
    EXPECT_EQ(found[0].session.maxPlayers, 4u);
    EXPECT_EQ(found[0].currentPlayers, 1u);
    EXPECT_TRUE(found[0].session.flags & DPSESSION_KEEPALIVE);

    auto a = MakeJoiner("aki");
    auto b = MakeJoiner("bun");
    auto c = MakeJoiner("chika");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    ASSERT_EQ(b->Join(lane.hostText), DP_OK);
    ASSERT_EQ(c->Join(lane.hostText), DP_OK);

    // Everyone hears of every later player, nobody of itself or of those
    // who were there before it joined.
    ASSERT_TRUE(host->WaitFor([&] { return host->CountSystem(DPSYS_CREATEPLAYERORGROUP, c->id) == 1; }));
    ASSERT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_CREATEPLAYERORGROUP, c->id) == 1; }));
    ASSERT_TRUE(b->WaitFor([&] { return b->CountSystem(DPSYS_CREATEPLAYERORGROUP, c->id) == 1; }));
    c->WaitFor([] { return false; }, 200);
    struct Expect {
        Participant *who;
        std::vector<Participant *> announced;
    };
    for (const Expect &e :
         {Expect{host.get(), {a.get(), b.get(), c.get()}}, Expect{a.get(), {b.get(), c.get()}},
          Expect{b.get(), {c.get()}}, Expect{c.get(), {}}}) {
        EXPECT_EQ(e.who->Count([](const Received &r) { return r.sysType == DPSYS_CREATEPLAYERORGROUP; }),
                  e.announced.size())
            << e.who->name;
        for (Participant *p : e.announced)
            EXPECT_EQ(e.who->Count([&](const Received &r) {
                return r.sysType == DPSYS_CREATEPLAYERORGROUP && r.subject == p->id && r.data == p->name;
            }),
                      1u)
                << e.who->name << " about " << p->name;
    }

    // The last joiner knows the whole session, names and the host's flag.
    struct Row {
        DPID id;
        std::string name;
        DWORD flags;
    };
    std::vector<Row> rows;
    ASSERT_EQ(c->dp->EnumPlayers(
                  nullptr,
                  [](DPID id, DWORD, const DPNAME *n, DWORD flags, void *ctx) -> BOOL {
                      static_cast<std::vector<Row> *>(ctx)->push_back({id, n->lpszShortNameA, flags});
                      return TRUE;
                  },
                  &rows, 0),
              DP_OK);
    ASSERT_EQ(rows.size(), 4u);
    for (const Row &r : rows) {
        const bool isHost = r.id == host->id;
        EXPECT_EQ(bool(r.flags & DPPLAYER_SESSIONHOST), isHost) << r.name;
        EXPECT_EQ(bool(r.flags & DPPLAYER_LOCAL), r.id == c->id) << r.name;
    }
    DWORD flags = 0;
    ASSERT_EQ(a->dp->GetPlayerFlags(host->id, &flags), DP_OK);
    EXPECT_TRUE(flags & DPPLAYER_SESSIONHOST);
    ASSERT_EQ(host->dp->GetPlayerFlags(b->id, &flags), DP_OK);
    EXPECT_FALSE(flags & DPPLAYER_SESSIONHOST);

    // A player that leaves is destroyed for all others.
    ASSERT_EQ(b->dp->DestroyPlayer(b->id), DP_OK);
    for (Participant *p : {host.get(), a.get(), c.get()})
        EXPECT_TRUE(p->WaitFor([&] { return p->CountSystem(DPSYS_DESTROYPLAYERORGROUP, b->id) == 1; }))
            << p->name;
}

TEST(EnetSession, SendToAllAndToOneKeepsOrderAndLosesNothing)
{
    const Lane lane(1);
    auto host = OpenHost(lane, 10);
    ASSERT_TRUE(host);
    auto a = MakeJoiner("aki");
    auto b = MakeJoiner("bun");
    auto c = MakeJoiner("chika");
    for (Participant *p : {a.get(), b.get(), c.get()})
        ASSERT_EQ(p->Join(lane.hostText), DP_OK);
    ASSERT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_CREATEPLAYERORGROUP, c->id) == 1; }));

    // Guaranteed and non-guaranteed messages interleaved on one channel:
    // the guaranteed ones all arrive, in order, stamped with their sender.
    constexpr int kCount = 400;
    for (int i = 0; i < kCount; ++i) {
        std::string m = Numbered(i);
        ASSERT_EQ(a->dp->Send(a->id, DPID_ALLPLAYERS, i % 2 ? 0 : DPSEND_GUARANTEED, m.data(), m.size()),
                  DP_OK);
    }
    std::string privateLine = "for bun only";
    ASSERT_EQ(a->dp->Send(a->id, b->id, DPSEND_GUARANTEED, privateLine.data(), privateLine.size()), DP_OK);
    std::string fromHost = "from the host to chika";
    ASSERT_EQ(host->dp->Send(host->id, c->id, DPSEND_GUARANTEED, fromHost.data(), fromHost.size()), DP_OK);

    for (Participant *p : {host.get(), b.get(), c.get()}) {
        ASSERT_TRUE(p->WaitFor([&] {
            return p->Count([&](const Received &r) { return r.sysType == 0 && r.from == a->id; }) >=
                   std::size_t(kCount / 2);
        })) << p->name;
        p->WaitFor([] { return false; }, 200);
        std::vector<std::string> guaranteed;
        for (const Received &r : p->Messages()) {
            EXPECT_NE(r.to, DPID_ALLPLAYERS);
            EXPECT_EQ(r.to, p->id);
            if (r.from == a->id && r.data.rfind("msg-", 0) == 0) {
                const int n = std::stoi(r.data.substr(4));
                if (n % 2 == 0)
                    guaranteed.push_back(r.data);
            }
        }
        ASSERT_EQ(guaranteed.size(), std::size_t(kCount / 2)) << p->name;
        for (int i = 0; i < kCount / 2; ++i)
            EXPECT_EQ(guaranteed[i], Numbered(2 * i)) << p->name;
        EXPECT_EQ(p->Count([&](const Received &r) { return r.data == privateLine; }), p == b.get() ? 1u : 0u)
            << p->name;
        EXPECT_EQ(p->Count([&](const Received &r) { return r.data == fromHost && r.from == host->id; }),
                  p == c.get() ? 1u : 0u)
            << p->name;
    }
    // Nothing comes back to its sender.
    a->WaitFor([] { return false; }, 100);
    EXPECT_EQ(a->Messages().size(), 0u);

    // The largest allowed message arrives whole; its arrival needs a bigger
    // buffer than anything before.
    std::string big(kMaxSendSize, 'z');
    big[0] = 'B';
    const int regrowths = b->bufferRegrowths;
    ASSERT_EQ(a->dp->Send(a->id, b->id, DPSEND_GUARANTEED, big.data(), big.size()), DP_OK);
    ASSERT_TRUE(b->WaitFor([&] { return b->Count([&](const Received &r) { return r.data == big; }) == 1; }));
    EXPECT_GT(b->bufferRegrowths, regrowths);
}

TEST(EnetSession, ThousandsOfNonGuaranteedMessagesAllArriveOverLoopback)
{
    const Lane lane(2);
    auto host = OpenHost(lane, 10);
    ASSERT_TRUE(host);
    auto a = MakeJoiner("aki");
    auto b = MakeJoiner("bun");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    ASSERT_EQ(b->Join(lane.hostText), DP_OK);
    ASSERT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_CREATEPLAYERORGROUP, b->id) == 1; }));

    // Relayed through the host, in bursts the way strokes are drawn.
    constexpr int kCount = 6000;
    std::thread reader(
        [&] { b->WaitFor([&] { return b->Messages().size() >= std::size_t(kCount); }, 20000); });
    for (int i = 0; i < kCount; ++i) {
        std::uint32_t body[4] = {std::uint32_t(i), 0, 0, 0};
        ASSERT_EQ(a->dp->Send(a->id, b->id, 0, body, sizeof body), DP_OK);
        if (i % 200 == 199)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    reader.join();
    const auto messages = b->Messages();
    ASSERT_EQ(messages.size(), std::size_t(kCount));
    for (int i = 0; i < kCount; ++i) {
        std::uint32_t n;
        std::memcpy(&n, messages[i].data.data(), 4);
        ASSERT_EQ(n, std::uint32_t(i));
    }
}

TEST(EnetSession, ChatReachesItsRecipientsButNeverItsSender)
{
    const Lane lane(3);
    auto host = OpenHost(lane, 10);
    ASSERT_TRUE(host);
    auto a = MakeJoiner("aki");
    auto b = MakeJoiner("bun");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    ASSERT_EQ(b->Join(lane.hostText), DP_OK);
    ASSERT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_CREATEPLAYERORGROUP, b->id) == 1; }));

    std::string hello = "こんにちは all";
    DPCHAT toAll{sizeof(DPCHAT), 0, hello.data()};
    ASSERT_EQ(a->dp->SendChatMessage(a->id, DPID_ALLPLAYERS, DPSEND_GUARANTEED, &toAll), DP_OK);
    std::string whisper = "psst, aki";
    DPCHAT toOne{sizeof(DPCHAT), 0, whisper.data()};
    ASSERT_EQ(host->dp->SendChatMessage(host->id, a->id, DPSEND_GUARANTEED, &toOne), DP_OK);

    auto chats = [](Participant &p, const std::string &text) {
        return p.Count([&](const Received &r) { return r.sysType == DPSYS_CHAT && r.data == text; });
    };
    ASSERT_TRUE(host->WaitFor([&] { return chats(*host, hello) == 1; }));
    ASSERT_TRUE(b->WaitFor([&] { return chats(*b, hello) == 1; }));
    ASSERT_TRUE(a->WaitFor([&] { return chats(*a, whisper) == 1; }));
    for (Participant *p : {host.get(), a.get(), b.get()})
        p->WaitFor([] { return false; }, 150);
    EXPECT_EQ(chats(*a, hello), 0u);
    EXPECT_EQ(chats(*b, whisper), 0u);
    EXPECT_EQ(chats(*host, whisper), 0u);
    for (const Received &r : b->log)
        if (r.sysType == DPSYS_CHAT) {
            EXPECT_EQ(r.from, DPID_SYSMSG);
            EXPECT_EQ(r.subject, a->id);
            EXPECT_EQ(r.chatTarget, DPID_ALLPLAYERS);
        }
    for (const Received &r : a->log)
        if (r.sysType == DPSYS_CHAT) {
            EXPECT_EQ(r.subject, host->id);
            EXPECT_EQ(r.chatTarget, a->id);
        }
}

TEST(EnetSession, RefusalsAndFailures)
{
    const Lane lane(4);
    auto host = MakeHost(lane, "hana");
    std::string early = "too early";
    EXPECT_TRUE(FAILED(host->dp->Send(1, 0, 0, early.data(), early.size())));
    for (const char *bad : {"", "no such host.invalid", "127.0.0.1:0", "127.0.0.1:99999", "127.0.0.1:x"})
        EXPECT_EQ(host->Initialize(bad), DPERR_NOCONNECTION) << bad;
    ASSERT_EQ(host->Initialize(lane.bind), DP_OK);
    ASSERT_EQ(host->Host("studio", 2), DP_OK);

    // A second host on the same address and port cannot open.
    auto rival = MakeHost(lane, "rival");
    ASSERT_EQ(rival->Initialize(lane.bind), DP_OK);
    EXPECT_EQ(rival->Host("rival", 2), DPERR_CANTCREATESESSION);

    auto a = MakeJoiner("aki");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);

    std::string tooBig(kMaxSendSize + 1, 'x');
    EXPECT_EQ(a->dp->Send(a->id, 0, DPSEND_GUARANTEED, tooBig.data(), tooBig.size()), DPERR_SENDTOOBIG);
    std::string m = "hello";
    EXPECT_EQ(a->dp->Send(host->id, 0, 0, m.data(), m.size()), DPERR_INVALIDPLAYER); // not its own player
    EXPECT_EQ(a->dp->Send(a->id, 0x7777, 0, m.data(), m.size()), DPERR_INVALIDPLAYER);
    EXPECT_EQ(a->dp->Send(a->id, 0, 0, nullptr, 0), DPERR_INVALIDPARAMS);
    DPSESSIONDESC2 d = Desc();
    EXPECT_EQ(a->dp->SetSessionDesc(&d, 0), DPERR_ACCESSDENIED);

    // Full: a third player is refused.
    auto b = MakeJoiner("bun");
    EXPECT_EQ(b->Join(lane.hostText), DPERR_NONEWPLAYERS);

    // Room again, but closed to new players: refused all the same.
    std::vector<unsigned char> buffer(512);
    DWORD size = buffer.size();
    ASSERT_EQ(host->dp->GetSessionDesc(buffer.data(), &size), DP_OK);
    DPSESSIONDESC2 current;
    std::memcpy(&current, buffer.data(), sizeof current);
    current.dwMaxPlayers = 10;
    current.dwFlags |= DPSESSION_JOINDISABLED;
    ASSERT_EQ(host->dp->SetSessionDesc(&current, 0), DP_OK);
    auto c = MakeJoiner("chika");
    EXPECT_EQ(c->Join(lane.hostText), DPERR_NONEWPLAYERS);
    current.dwFlags &= ~DPSESSION_JOINDISABLED;
    ASSERT_EQ(host->dp->SetSessionDesc(&current, 0), DP_OK);
    auto d2 = MakeJoiner("dai");
    EXPECT_EQ(d2->Join(lane.hostText), DP_OK);

    // Receive: nothing waiting, then a buffer too small reports the size.
    Participant &h = *host;
    h.Pump();
    DPID from = 0, to = 0;
    DWORD tiny = 2;
    char small[2];
    EXPECT_EQ(h.dp->Receive(&from, &to, DPRECEIVE_ALL, small, &tiny), DPERR_NOMESSAGES);
    ASSERT_EQ(a->dp->Send(a->id, host->id, DPSEND_GUARANTEED, m.data(), m.size()), DP_OK);
    HRESULT hr = DPERR_NOMESSAGES;
    for (int tries = 0; hr == DPERR_NOMESSAGES && tries < 300; ++tries) {
        h.event.Wait(10);
        tiny = 2;
        hr = h.dp->Receive(&from, &to, DPRECEIVE_ALL, small, &tiny);
    }
    EXPECT_EQ(hr, DPERR_BUFFERTOOSMALL);
    EXPECT_EQ(tiny, m.size());
    h.Pump(); // the message stayed for a big enough buffer
    EXPECT_EQ(h.Count([&](const Received &r) { return r.data == m && r.from == a->id; }), 1u);
}

TEST(EnetSession, SessionChangesReachLaterSearchesAndJoiners)
{
    const Lane lane(5);
    auto host = OpenHost(lane, 10);
    ASSERT_TRUE(host);
    auto a = MakeJoiner("aki");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);

    DPSESSIONDESC2 d = Desc();
    d.dwMaxPlayers = 3;
    d.dwFlags = DPSESSION_JOINDISABLED;
    std::string name = "renamed";
    d.lpszSessionNameA = name.data();
    ASSERT_EQ(host->dp->SetSessionDesc(&d, 0), DP_OK);

    auto searcher = MakeJoiner("seeker");
    ASSERT_EQ(searcher->Initialize(lane.hostText), DP_OK);
    const auto found = searcher->Search();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].session.name, "renamed");
    EXPECT_EQ(found[0].session.maxPlayers, 3u);
    EXPECT_EQ(found[0].currentPlayers, 2u);
    EXPECT_TRUE(found[0].session.flags & DPSESSION_JOINDISABLED);

    // Without DPENUMSESSIONS_ALL a closed session is not listed.
    DPSESSIONDESC2 ask = Desc();
    int listed = 0;
    searcher->dp->EnumSessions(
        &ask, 0,
        [](const DPSESSIONDESC2 *, DWORD *, DWORD flags, void *ctx) -> BOOL {
            if (!(flags & DPESC_TIMEDOUT))
                ++*static_cast<int *>(ctx);
            return TRUE;
        },
        &listed, DPENUMSESSIONS_AVAILABLE | DPENUMSESSIONS_ASYNC);
    EXPECT_EQ(listed, 0);

    // The joiner's copy follows the host's.
    ASSERT_TRUE(a->WaitFor([&] {
        std::vector<unsigned char> buffer(512);
        DWORD size = buffer.size();
        if (a->dp->GetSessionDesc(buffer.data(), &size) != DP_OK)
            return false;
        DPSESSIONDESC2 seen;
        std::memcpy(&seen, buffer.data(), sizeof seen);
        return seen.dwMaxPlayers == 3 && std::string(seen.lpszSessionNameA) == "renamed";
    }));
}

TEST(EnetSession, ClosingIsHeardAtOnce)
{
    const Lane lane(6);
    auto host = OpenHost(lane, 10);
    ASSERT_TRUE(host);
    auto a = MakeJoiner("aki");
    auto b = MakeJoiner("bun");
    auto c = MakeJoiner("chika");
    for (Participant *p : {a.get(), b.get(), c.get()})
        ASSERT_EQ(p->Join(lane.hostText), DP_OK);

    // A goodbye is heard long before any keep-alive time-out would tell.
    ASSERT_EQ(c->dp->Close(), DP_OK);
    for (Participant *p : {host.get(), a.get(), b.get()})
        EXPECT_TRUE(p->WaitFor([&] { return p->CountSystem(DPSYS_DESTROYPLAYERORGROUP, c->id) == 1; }, 2000))
            << p->name;

    // The host closing ends the session for everyone.
    ASSERT_EQ(host->dp->Close(), DP_OK);
    for (Participant *p : {a.get(), b.get()}) {
        EXPECT_TRUE(p->WaitFor([&] { return p->CountSystem(DPSYS_SESSIONLOST, 0) == 1; }, 2000)) << p->name;
        std::string m = "anyone?";
        EXPECT_EQ(p->dp->Send(p->id, 0, DPSEND_GUARANTEED, m.data(), m.size()), DPERR_SESSIONLOST);
    }
}

namespace
{

// A participant written directly on ENet, speaking the service's packets,
// so that it can misbehave and vanish without a word.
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
    static bool IsKind(const ENetEvent &ev, netplay::wire::Kind kind)
    {
        return ev.type == ENET_EVENT_TYPE_RECEIVE && ev.packet->dataLength > 0 &&
               ev.packet->data[0] == static_cast<std::uint8_t>(kind);
    }
    ENetHost *m_host = nullptr;
    ENetPeer *m_peer = nullptr;
    std::vector<std::string> packets;
};

} // namespace

TEST(EnetSession, JoinerVanishingWithoutAWordIsDestroyedForTheOthers)
{
    using netplay::wire::Kind;
    using netplay::wire::Writer;
    const Lane lane(7);
    netplay::ServiceOptions quick;
    quick.peerTimeoutMs = 1500;
    auto host = OpenHost(lane, 10, quick);
    ASSERT_TRUE(host);
    auto a = MakeJoiner("aki");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);

    std::vector<unsigned char> buffer(512);
    DWORD size = buffer.size();
    ASSERT_EQ(host->dp->GetSessionDesc(buffer.data(), &size), DP_OK);
    DPSESSIONDESC2 desc;
    std::memcpy(&desc, buffer.data(), sizeof desc);

    DPID ghostId = 0;
    {
        RawPeer ghost;
        ASSERT_TRUE(ghost.Connect(lane.bind, lane.port));
        ghost.Send(Writer(Kind::JoinRequest)
                       .U16(netplay::wire::kProtocolVersion)
                       .Guid(desc.guidInstance)
                       .Guid(kAppGuid)
                       .Data());
        ASSERT_TRUE(ghost.Await([](const ENetEvent &ev) { return RawPeer::IsKind(ev, Kind::JoinAccept); }));
        ghost.Send(Writer(Kind::CreatePlayer).U32(7).Text("ghost").Data());
        ASSERT_TRUE(
            ghost.Await([](const ENetEvent &ev) { return RawPeer::IsKind(ev, Kind::CreatePlayerReply); }));
        netplay::wire::Reader r(ghost.packets.back().data(), ghost.packets.back().size());
        r.U8();
        r.U32();
        ASSERT_EQ(static_cast<HRESULT>(r.U32()), DP_OK);
        ghostId = r.U32();
        ASSERT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_CREATEPLAYERORGROUP, ghostId) == 1; }));
    } // the ghost's socket closes here without a disconnect

    const auto start = std::chrono::steady_clock::now();
    for (Participant *p : {host.get(), a.get()})
        EXPECT_TRUE(
            p->WaitFor([&] { return p->CountSystem(DPSYS_DESTROYPLAYERORGROUP, ghostId) == 1; }, 6000))
            << p->name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)); // time-out 1.5 s
}

TEST(EnetSession, HostVanishingWithoutAWordLosesTheSession)
{
    using netplay::wire::Kind;
    using netplay::wire::Writer;
    const Lane lane(8);
    // A host written directly on ENet: answers the search and the join,
    // then disappears.
    ENetAddress address{};
    enet_address_set_host_ip(&address, lane.bind.c_str());
    address.port = lane.port;
    ENetHost *fakeHost = enet_host_create(&address, 4, 1, 0, 0);
    ASSERT_NE(fakeHost, nullptr);
    netplay::SessionInfo info{netplay::NewGuid(), kAppGuid, 0, 10, "ghost town"};
    static netplay::SessionInfo *s_info;
    s_info = &info;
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
    std::thread hostThread([&] {
        ENetEvent ev;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!joined && std::chrono::steady_clock::now() < deadline) {
            if (enet_host_service(fakeHost, &ev, 10) <= 0)
                continue;
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                netplay::wire::Reader r(ev.packet->data, ev.packet->dataLength);
                const auto kind = static_cast<Kind>(r.U8());
                std::string reply;
                if (kind == Kind::JoinRequest)
                    reply = Writer(Kind::JoinAccept).Session(info).Data();
                else if (kind == Kind::CreatePlayer)
                    reply = Writer(Kind::CreatePlayerReply).U32(r.U32()).U32(DP_OK).U32(0x5150).Data();
                enet_packet_destroy(ev.packet);
                if (!reply.empty()) {
                    enet_peer_send(ev.peer, 0,
                                   enet_packet_create(reply.data(), reply.size(), ENET_PACKET_FLAG_RELIABLE));
                    enet_host_flush(fakeHost);
                }
            }
        }
    });
    EXPECT_EQ(a->Join(lane.hostText), DP_OK);
    joined = true;
    hostThread.join();
    enet_host_destroy(fakeHost); // gone, without a word

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_SESSIONLOST, 0) == 1; }, 8000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)); // time-out 1.5 s
}

TEST(EnetSession, JunkAtTheHostsPortIsDroppedAndTheSessionGoesOn)
{
    using netplay::wire::Kind;
    using netplay::wire::Writer;
    const Lane lane(9);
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
    std::string wrongVersion = request;
    wrongVersion[8] = 9;
    std::string wrongApp = netplay::wire::EncodeEnumRequest({42, netplay::NewGuid()});
    std::vector<std::string> junk = {"",
                                     "x",
                                     request.substr(0, 8),
                                     request.substr(0, 100),
                                     request + "tail",
                                     wrongVersion,
                                     wrongApp,
                                     netplay::wire::EncodeEnumReply({1, {}, 0}),
                                     std::string("\x8f\xff\x00\x00\x82\xff", 6),
                                     std::string(1400, '\xff'),
                                     std::string(4000, 'A')};
    for (int seed = 0; seed < 300; ++seed) {
        std::string noise(1 + (seed * 37) % 600, '\0');
        for (std::size_t i = 0; i < noise.size(); ++i)
            noise[i] = static_cast<char>((seed * 131 + i * 17) ^ (i >> 3));
        junk.push_back(noise);
    }
    for (const std::string &j : junk) {
        sendRaw(j);
        if (j == request.substr(0, 100) || j == wrongVersion || j == wrongApp) {
            EXPECT_LT(answered(), 0) << "answered a malformed search request";
        }
    }
    // A proper request is answered, and never with more bytes than it had.
    sendRaw(request);
    const ssize_t replySize = answered();
    EXPECT_GT(replySize, 0);
    EXPECT_LE(replySize, static_cast<ssize_t>(request.size()));
    ::close(sock);

    // A connected peer sending malformed and forged packets.
    {
        RawPeer rogue;
        ASSERT_TRUE(rogue.Connect(lane.bind, lane.port));
        rogue.Send(Writer(Kind::Data).U32(a->id).U32(0).Bytes("before joining", 14).Data()); // not joined
        std::vector<unsigned char> buffer(512);
        DWORD size = buffer.size();
        ASSERT_EQ(host->dp->GetSessionDesc(buffer.data(), &size), DP_OK);
        DPSESSIONDESC2 desc;
        std::memcpy(&desc, buffer.data(), sizeof desc);
        rogue.Send(Writer(Kind::JoinRequest)
                       .U16(netplay::wire::kProtocolVersion)
                       .Guid(desc.guidInstance)
                       .Guid(kAppGuid)
                       .Data());
        ASSERT_TRUE(rogue.Await([](const ENetEvent &ev) { return RawPeer::IsKind(ev, Kind::JoinAccept); }));
        rogue.Send(Writer(Kind::Data).U32(a->id).U32(0).Bytes("forged as aki", 13).Data()); // not its player
        rogue.Send(Writer(Kind::Chat).U32(a->id).U32(0).Text("forged chat").Data());
        rogue.Send(Writer(Kind::Data).Data());                           // cut short
        rogue.Send(Writer(Kind::Chat).U32(1).Data());                    // cut short
        rogue.Send(Writer(Kind::CreatePlayer).U32(1).U16(60000).Data()); // text longer than the packet
        rogue.Send(std::string("\xee\x01\x02", 3));                      // unknown kind
        rogue.Send(Writer(Kind::JoinAccept).Session({}).Data());         // a host's packet
        rogue.Send(Writer(Kind::DestroyPlayer).U32(b->id).Data());       // someone else's player
        rogue.Send(std::string(kMaxSendSize + 200, 'q'));                // larger than any message
        rogue.Await([](const ENetEvent &) { return false; }, 200);
    }

    std::string m = "still here";
    ASSERT_EQ(a->dp->Send(a->id, 0, DPSEND_GUARANTEED, m.data(), m.size()), DP_OK);
    for (Participant *p : {host.get(), b.get()}) {
        ASSERT_TRUE(p->WaitFor([&] { return p->Count([&](const Received &r) { return r.data == m; }) == 1; }))
            << p->name;
        EXPECT_EQ(p->Count([](const Received &r) {
            return r.data.find("forged") != std::string::npos || r.data == "before joining";
        }),
                  0u)
            << p->name;
        EXPECT_EQ(p->CountSystem(DPSYS_DESTROYPLAYERORGROUP, b->id), 0u) << p->name;
        for (const Received &r : p->Messages())
            EXPECT_EQ(r.from, a->id);
    }
}

TEST(EnetSession, APeerFloodingAHostThatDoesNotReadIsCutOffAtTheBound)
{
    const Lane lane(10);
    netplay::ServiceOptions small;
    small.inbox.maxMessages = 100;
    auto host = OpenHost(lane, 10, small);
    ASSERT_TRUE(host);
    auto a = MakeJoiner("aki");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    ASSERT_TRUE(host->event.Wait(3000)); // its create message, left unread

    std::string m(64, 'f');
    for (int i = 0; i < 300; ++i)
        if (a->dp->Send(a->id, host->id, DPSEND_GUARANTEED, m.data(), m.size()) != DP_OK)
            break;
    // The host cannot keep what it promised to deliver, so it cuts the
    // flooding peer rather than grow.
    EXPECT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_SESSIONLOST, 0) == 1; }, 5000));
    host->WaitFor([&] { return host->CountSystem(DPSYS_DESTROYPLAYERORGROUP, a->id) == 1; }, 3000);
    EXPECT_LE(host->Messages().size(), 100u);
    EXPECT_EQ(host->CountSystem(DPSYS_DESTROYPLAYERORGROUP, a->id), 1u);
}

TEST(EnetSession, AJoinersBacklogTowardTheHostIsBounded)
{
    const Lane lane(11);
    auto host = OpenHost(lane, 10);
    ASSERT_TRUE(host);
    std::string m(64, 'f');
    // A joiner's own backlog toward the host is bounded too: past it a
    // guaranteed send is refused, and accepted again once it has drained.
    netplay::ServiceOptions tight;
    tight.maxQueuedBytesPerPeer = 2000;
    auto b = MakeJoiner("bun", tight);
    ASSERT_EQ(b->Join(lane.hostText), DP_OK);
    HRESULT hr = DP_OK;
    for (int i = 0; i < 20000 && hr == DP_OK; ++i)
        hr = b->dp->Send(b->id, 0, DPSEND_GUARANTEED, m.data(), m.size());
    EXPECT_EQ(hr, DPERR_BUSY);
    EXPECT_TRUE(
        b->WaitFor([&] { return b->dp->Send(b->id, 0, DPSEND_GUARANTEED, m.data(), m.size()) == DP_OK; }));
}
