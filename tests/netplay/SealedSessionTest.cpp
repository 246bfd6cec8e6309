// Sealed sessions over real sockets on loopback: what strangers on the path
// see, what forged, replayed, moved and late packets do (nothing, or once),
// claims that were proved for another connection, the codes people compare
// and the names nobody can take.

#include "RawPeer.h"
#include "ScriptedHost.h"

#include "netplay/HostAdmission.h"
#include "netplay/SessionSeal.h"
#include "relay/core/UdpRelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace nptest;

namespace
{

// Takes the instance from the host object instead of searching for it. A result of 0 means that
// connecting, joining or creating the player failed.
DPID JoinRaw(RawPeer &peer, Participant &host, const Lane &lane, const std::string &name)
{
    if (!peer.Connect(lane.bind, lane.port) || !peer.Join(InstanceOf(host), kAppGuid))
        return 0;
    return peer.CreatePlayer(name);
}

// Reads what is waiting before it counts. The log is kept, so the number covers all lines with
// exactly this text since the participant began.
std::size_t ChatLines(Participant &p, const std::string &text)
{
    p.Pump();
    return p.Count([&](const Received &r) { return r.sysType == DPSYS_CHAT && r.data == text; });
}

} // namespace

// Sends prepared datagrams over two raw connections, then checks which chat lines came through and
// how many packets the host refused.
TEST(SealedSession, ForgedReplayedMovedOrUnsealedPacketsChangeNothingAndLateOnesArriveOnce)
{
    const Lane lane = Lane::ForCurrentTest();
    auto host = Host(lane, 10);
    ASSERT_TRUE(host);
    // Each peer agrees its own keys with the host, so what one seals does not open on the other's
    // connection.
    RawPeer b, c;
    const DPID bid = JoinRaw(b, *host, lane, "bun");
    const DPID cid = JoinRaw(c, *host, lane, "chika");
    ASSERT_NE(bid, 0u);
    ASSERT_NE(cid, 0u);
    netplay::ISessionSeal *seal = netplay::SessionSealOf(host->dp);
    ASSERT_NE(seal, nullptr);
    // The counter runs for the whole session, so the test compares the difference.
    const std::uint64_t rejectedBefore = seal->RejectedPackets();

    auto chat = [](DPID from, const std::string &text) { return wire::Encode(wire::Chat{from, 0, text}); };
    // Sealed ahead of sending, so that the very same bytes can go out twice; sealing again would
    // give the packet a new counter.
    const std::string once = b.seal.Sealed(chat(bid, "once"));
    std::string altered = b.seal.Sealed(chat(bid, "altered"));
    // Flips a single bit in the middle; the length and the first bytes stay as they were.
    altered[altered.size() / 2] ^= 0x20;
    // Sealed as 1, 2, 3 but sent as 3, 1, 2. ENet numbers them in the order they are sent, so it
    // sees nothing unusual; only the seal's counters run backwards.
    const std::string late1 = b.seal.Sealed(chat(bid, "late 1"));
    const std::string late2 = b.seal.Sealed(chat(bid, "late 2"));
    const std::string late3 = b.seal.Sealed(chat(bid, "late 3"));
    const struct {
        const char *what;
        RawPeer &over;
        std::string datagram;
        bool unreliable;
    } sends[] = {
        {"sealed", b, once, false},
        {"the same again", b, once, false},
        {"altered", b, altered, false},
        {"unsealed, in another's name", b, chat(cid, "unsealed"), false},
        {"moved to another connection", c, b.seal.Sealed(chat(bid, "moved")), false},
        {"late: the third first", b, late3, true},
        {"late: the first", b, late1, true},
        {"late: the second", b, late2, true},
        {"late: the first again", b, late1, true},
    };
    // SendRaw, because Send would seal the datagrams once more.
    for (const auto &s : sends)
        s.over.SendRaw(s.datagram, !s.unreliable);
    // "late 2" is the last line of b's that should be accepted.
    ASSERT_TRUE(host->WaitFor([&] { return ChatLines(*host, "late 2") == 1; })) << "late packets arrive";
    // The final replay follows "late 2", and c's packet travels on a connection with its own
    // order. The pause gives both time to arrive, so that the counts below are final.
    std::this_thread::sleep_for(std::chrono::milliseconds(EnetWorld::kQuietMs));
    for (const char *text : {"once", "late 1", "late 2", "late 3"})
        EXPECT_EQ(ChatLines(*host, text), 1u) << text;
    for (const char *text : {"altered", "unsealed", "moved"})
        EXPECT_EQ(ChatLines(*host, text), 0u) << text;
    // The five are the repeated packet, the altered one, the unsealed one, the moved one and the
    // second "late 1".
    EXPECT_EQ(seal->RejectedPackets() - rejectedBefore, 5u) << "each one dropped is counted";
    EXPECT_EQ(host->CountSystem(DPSYS_DESTROYPLAYERORGROUP, bid), 0u) << "nobody was made to leave";
    EXPECT_EQ(host->CountSystem(DPSYS_DESTROYPLAYERORGROUP, cid), 0u);
}

TEST(SealedSession, AClaimProvedForAnotherConnectionFailsAndItsOwnerStays)
{
    const Lane lane = Lane::ForCurrentTest();
    auto host = Host(lane, 10);
    ASSERT_TRUE(host);
    auto a = Joiner("aki");
    DPPLAYERCLAIM first{sizeof(DPPLAYERCLAIM), 0x5EC12E7, 0, 0, 0, 0};
    // Has to be set before Join, which creates the player and passes the claim along.
    a->claim = &first;
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    // Makes sure the host has announced the player before someone else claims it.
    ASSERT_TRUE(host->WaitFor([&] { return host->CountSystem(DPSYS_CREATEPLAYERORGROUP, a->id) == 1; }));

    // A thief that even knows the secret, with a proof made for another
    // connection (as one recorded on the way would be).
    RawPeer thief;
    ASSERT_TRUE(thief.Connect(lane.bind, lane.port));
    ASSERT_TRUE(thief.Join(InstanceOf(*host), kAppGuid));
    // Any key that is not the one of this connection will do.
    netplay::kx::Key elsewhere{};
    elsewhere.fill(7);
    // The secret and the player id are both right, so the proof's connection key is the only thing
    // that can make the claim fail.
    wire::CreatePlayer claim{9, "aki", 0x5EC12E7, a->id};
    claim.proof = netplay::kx::ClaimProof(0x5EC12E7, elsewhere, a->id);
    thief.Send(wire::Encode(claim));
    ASSERT_TRUE(
        thief.Await([](const ENetEvent &ev) { return RawPeer::IsKind(ev, wire::Kind::CreatePlayerReply); }));
    const auto reply =
        wire::Decode<wire::CreatePlayerReply>(thief.packets.back().data(), thief.packets.back().size());
    ASSERT_TRUE(reply);
    // A failed claim does not end the request: it is treated as an ordinary new player, which then
    // meets a name already in use and gets the next number.
    EXPECT_EQ(reply->placed, 0u) << "the claim was not honoured";
    EXPECT_EQ(reply->name, "aki (2)") << "nor does the thief get the name";
    // That nothing happens can only be seen after a pause; a removal of the owner would need some
    // time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    host->Pump();
    EXPECT_EQ(host->CountSystem(DPSYS_DESTROYPLAYERORGROUP, a->id), 0u) << "the owner stays";
    a->Pump();
    // The subject is 0 because Parse sets none for a lost session.
    EXPECT_EQ(a->CountSystem(DPSYS_SESSIONLOST, 0), 0u);
}

TEST(SealedSession, BothEndsShowOneCodePerConnectionAndNamesStayUnique)
{
    const Lane lane = Lane::ForCurrentTest();
    auto host = Host(lane, 10);
    ASSERT_TRUE(host);
    auto a = Joiner("hana"); // the host's own name
    auto b = Joiner("bun");
    auto c = Joiner("bun");
    // One after the other, as the order decides the names: the first "bun" keeps it and the second
    // becomes "bun (2)".
    for (auto *j : {a.get(), b.get(), c.get()})
        ASSERT_EQ(j->Join(lane.hostText), DP_OK);
    // `c` joined last, so its arrival is the one to wait for before the names are looked up.
    ASSERT_TRUE(host->WaitFor([&] { return host->CountSystem(DPSYS_CREATEPLAYERORGROUP, c->id) == 1; }));
    // Looks up the name the host was told when the player was created; empty if no such message
    // was logged.
    auto nameAtHost = [&](DPID id) {
        for (const Received &r : host->log)
            if (r.sysType == DPSYS_CREATEPLAYERORGROUP && r.subject == id)
                return r.data;
        return std::string();
    };
    EXPECT_EQ(nameAtHost(a->id), "hana (2)");
    EXPECT_EQ(nameAtHost(b->id), "bun");
    EXPECT_EQ(nameAtHost(c->id), "bun (2)");

    netplay::ISessionSeal *hostSeal = netplay::SessionSealOf(host->dp);
    std::set<std::string> codes;
    for (auto *j : {a.get(), b.get(), c.get()}) {
        // Each end names the player at the other end: the joiner asks about the host's player, the
        // host about the joiner's.
        const std::string code = netplay::SessionSealOf(j->dp)->SessionCode(host->id);
        EXPECT_EQ(code.size(), 9u);
        EXPECT_EQ(hostSeal->SessionCode(j->id), code) << "the same on both ends";
        codes.insert(code);
    }
    // A set keeps equal codes once, so three entries mean that no two connections share one.
    EXPECT_EQ(codes.size(), 3u) << "one per connection";
    EXPECT_EQ(hostSeal->SessionCode(host->id), "") << "none for the host's own player";
}

// A capture of a session with a password: no datagram holds a chat line, a
// name, the password, the claim secret or a picture's signature.
TEST(SealedSession, ACaptureHoldsNothingOfWhatWasSaidOrWho)
{
    EnetWorld world;
    const std::string password = "Lantern-Quay-7";
    auto host = world.NewHost("Hanakoyama");
    ASSERT_EQ(host->Initialize(world.HostInit()), DP_OK);
    ASSERT_EQ(host->Host("studio", 10, 0, password), DP_OK);
    // The relay listens on a neighbouring address with the same port. Joiners are given this
    // address instead of the host's, so their traffic passes the tap in both directions.
    const std::string relayAt = world.lane.Sibling(1) + ":" + std::to_string(world.lane.port);
    udprelay::UdpRelay relay(*udprelay::ParseEndpoint(relayAt), *udprelay::ParseEndpoint(world.lane.hostText),
                             {});
    ASSERT_TRUE(relay.Open());
    std::mutex lock;
    std::vector<std::string> datagrams;
    // The tap runs on the thread that polls the relay, hence the lock around the list.
    relay.SetTap([&](bool, const char *data, std::size_t size) {
        std::lock_guard hold(lock);
        datagrams.emplace_back(data, size);
    });
    std::atomic<bool> stop{false};
    std::thread pump([&] {
        while (!stop)
            relay.Poll(10);
    });

    constexpr std::uint64_t kSecret = 0x5EC12E7C0FFEE42Aull;
    // The length is given explicitly, so the 8 signature bytes are taken as they are.
    const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR and the rest of a picture";
    const std::string line = "Morning, the harbour is foggy";
    auto a = world.NewJoiner("Benedikta");
    DPPLAYERCLAIM claim{sizeof(DPPLAYERCLAIM), kSecret, 0, 0, 0, 0};
    a->claim = &claim;
    ASSERT_EQ(a->Join(relayAt, password), DP_OK);
    std::string text = line;
    DPCHAT chat{sizeof(DPCHAT), 0, text.data()};
    ASSERT_EQ(a->dp->SendChatMessage(a->id, 0, DPSEND_GUARANTEED, &chat), DP_OK);
    std::string body = picture;
    ASSERT_EQ(host->dp->Send(host->id, a->id, DPSEND_GUARANTEED, body.data(), body.size()), DP_OK);
    // Both texts have to arrive first; otherwise their absence from the capture would prove
    // nothing.
    EXPECT_TRUE(host->WaitFor([&] { return ChatLines(*host, line) == 1; }));
    EXPECT_TRUE(
        a->WaitFor([&] { return a->Count([&](const Received &r) { return r.data == picture; }) == 1; }));
    // A wrong password on the way, too.
    auto wrong = world.NewJoiner("Latecomerz");
    // The refusal comes from opening the session, before a player is created.
    EXPECT_EQ(wrong->Join(relayAt, password + "x"), DPERR_INVALIDPASSWORD);
    stop = true;
    // After this no more datagrams are added, and the capture can be searched.
    pump.join();

    // Lays the secret out with its lowest byte first: 0x2A, 0xE4, up to 0x5E. The list below also
    // holds its upper four bytes alone, and a piece from the middle of the password, "tern-Q", so
    // that a partly readable value is noticed too.
    std::string secret(8, '\0');
    for (int i = 0; i < 8; ++i)
        secret[i] = static_cast<char>(kSecret >> (8 * i));
    const std::vector<std::string> hidden{line,
                                          "Benedikta",
                                          "Latecomerz",
                                          password,
                                          password.substr(3, 6),
                                          secret,
                                          secret.substr(4),
                                          std::string("\x89PNG\r\n\x1a\n", 8),
                                          "IHDR"};
    std::lock_guard hold(lock);
    // With an empty capture the loop below would pass without having checked a thing.
    ASSERT_GT(datagrams.size(), 10u);
    for (std::size_t d = 0; d < datagrams.size(); ++d) {
        for (const std::string &h : hidden)
            EXPECT_EQ(datagrams[d].find(h), std::string::npos)
                << "datagram " << d << " holds a piece " << h.size();
        // The host's name is in no datagram but the search answer's (its session's name is "studio").
        EXPECT_EQ(datagrams[d].find("Hanakoyama"), std::string::npos) << "datagram " << d;
    }
}
