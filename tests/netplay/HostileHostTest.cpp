// The network service against a hostile host, on loopback: a host that
// breaks the protocol, or sends past what a joiner may hold.

#include "ScriptedHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace nptest;
using namespace netplay::wire;

// Joins an ordinary client of the service to a ScriptedHost, which sends whatever packets the test
// encodes, and checks what the joiner delivers, drops or treats as the end of the session.
// Misaddressed messages and foreign descriptions are dropped with the session kept; removing the
// joiner's own player, or exceeding its player or inbox bounds, ends it with DPSYS_SESSIONLOST.
// Packets are handled in order, so a valid message sent last shows that those before it have been
// read.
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
    // A maximum of 0 means the session sets none, so the limit that applies is the service's own
    // kMaxSessionPlayers.
    ScriptedHost host(lane, 0);
    ASSERT_TRUE(host.Ok());
    auto a = Joiner("aki");
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    // Announces twice as many as fit, so the limit is passed well before the script ends.
    for (DPID id = 0x10000; id < 0x10000 + 2 * netplay::kMaxSessionPlayers; ++id)
        host.Send(Encode(PlayerAdded{id, 0, true, std::string(255, 'n')}));
    ASSERT_TRUE(a->WaitFor([&] { return a->CountSystem(DPSYS_SESSIONLOST, 0) == 1; }));
    // The joiner stops exactly at the limit: the announcement that breaks it adds no player.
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
    // The joiner has no other player to send as, so this must end its session rather than just
    // shorten its list.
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
        // The packets are built only after the join, because some must be addressed to the id the
        // joiner was given.
        std::function<std::vector<std::string>(DPID joiner)> script;
    };
    auto overAndOver = [](bool announce) {
        // announce is captured by value, since the outer call has returned by the time the script
        // runs.
        return [announce](DPID) {
            std::vector<std::string> packets;
            // 2000 pairs make 4000 packets against a bound of 100. Each player is removed before
            // the next is added, so the limit on players is not what stops it.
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
        // Host and joiner are new for each case, so one lost session does not carry over into the
        // next.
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
        // Polls with Send instead of WaitFor, which would read messages and so relieve the very
        // queue being filled. Send reveals the loss without reading anything.
        while (a->dp->Send(a->id, 0, DPSEND_GUARANTEED, m.data(), m.size()) != DPERR_SESSIONLOST &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        a->Pump();
        // The bound, the players there (whose departures may pass it) and
        // the news of the lost session.
        EXPECT_LE(a->log.size(), 100u + 3u);
        ASSERT_EQ(a->CountSystem(DPSYS_SESSIONLOST, 0), 1u);
        // The check above counts losses with subject 0; this one counts them whatever the subject,
        // so together they allow a single notice.
        EXPECT_EQ(a->Count([](const Received &r) { return r.sysType == DPSYS_SESSIONLOST; }), 1u);
        for (const Received &r : a->log) {
            if (r.sysType == DPSYS_SESSIONLOST) {
                EXPECT_EQ(r.flags, DPLOST_BROKEN);
            }
        }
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
        // The name is returned as a string of its own because lpszSessionNameA points into the
        // local buffer; that pointer in the returned copy must not be followed.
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
    // Chat from an unknown sender would be dropped, so the marker line needs a player to come
    // from.
    host.Send(Encode(PlayerAdded{0x6000, 0, true, "bun"}));
    host.Send(Encode(Chat{0x6000, 0, "done"}));
    ASSERT_TRUE(
        a->WaitFor([&] { return a->Count([](const Received &r) { return r.data == "done"; }) == 1; }));
    const auto [now, nowName] = description();
    EXPECT_EQ(nowName, "renamed");
    EXPECT_EQ(now.guidInstance, joined.guidInstance);
    EXPECT_EQ(now.guidApplication, joined.guidApplication);
    // Still the 7 from the accepted renaming and not the 5 in the refused descriptions, so no part
    // of those was taken over.
    EXPECT_EQ(now.dwMaxPlayers, 7u);
    EXPECT_EQ(a->CountSystem(DPSYS_SESSIONLOST, 0), 0u);
}
