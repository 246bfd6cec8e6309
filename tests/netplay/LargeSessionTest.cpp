// Large sessions over the network service on loopback: many joiners, a host
// that has no connection left for one more (or makes room), and a joiner
// that comes back under a new player and claims its old one.

#include "ScriptedHost.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace nptest;

namespace
{

// A joiner whose connections come from `address` (one address holds at
// most a few of a host's connections, as participants behind one router).
std::unique_ptr<Participant> JoinerAt(const std::string &address, const std::string &name)
{
    netplay::ServiceOptions o;
    o.bindAddress = address;
    return Joiner(name, o);
}

} // namespace

TEST(LargeSession, FortyJoinersJoinAndEveryoneHearsTheLast)
{
    const Lane lane = Lane::ForCurrentTest();
    auto host = Host(lane, 100);
    ASSERT_TRUE(host);
    std::vector<std::unique_ptr<Participant>> joiners;
    for (int i = 0; i < 40; ++i) {
        joiners.push_back(JoinerAt(lane.Sibling(1 + i / 8), "j" + std::to_string(i)));
        ASSERT_EQ(joiners.back()->Join(lane.hostText), DP_OK) << "joiner " << i;
    }
    ASSERT_TRUE(host->WaitFor([&] {
        return host->Count([](const Received &r) { return r.sysType == DPSYS_CREATEPLAYERORGROUP; }) == 40;
    }));
    std::string m = "all of you";
    Participant &last = *joiners.back();
    ASSERT_EQ(last.dp->Send(last.id, 0, DPSEND_GUARANTEED, m.data(), static_cast<DWORD>(m.size())), DP_OK);
    EXPECT_TRUE(
        host->WaitFor([&] { return host->Count([&](const Received &r) { return r.data == m; }) == 1; }));
    for (int i = 0; i + 1 < 40; ++i) {
        Participant &j = *joiners[static_cast<std::size_t>(i)];
        EXPECT_TRUE(j.WaitFor([&] { return j.Count([&](const Received &r) { return r.data == m; }) == 1; }))
            << "joiner " << i;
    }
}

TEST(LargeSession, AJoinerTheHostHasNoConnectionForIsRefusedAtOnce)
{
    // ENet itself drops such a connect unanswered: the joiner would wait
    // for its time-out (5 s) and fail with an unknown error. Connections
    // that never ask to join make room instead: they cannot hold a newcomer
    // out, however many addresses they come from.
    struct Case {
        const char *what;
        bool fromOneAddress; // else every connection of the host is taken
        HRESULT expected;
    };
    for (const Case c : {Case{"its address holds all it may", true, DPERR_NONEWPLAYERS},
                         Case{"every connection is taken by idle ones", false, DP_OK}}) {
        SCOPED_TRACE(c.what);
        const Lane lane = Lane::ForCurrentTest(c.fromOneAddress ? 0 : 1);
        netplay::ServiceOptions patient; // the idle connections stay while the test runs
        patient.joinTimeoutMs = 30000;
        auto host = Host(lane, 100, patient);
        ASSERT_TRUE(host);
        // Connections that hold their places: joiners, or ENet clients that
        // connect and never ask to join, eight from each address.
        std::vector<std::unique_ptr<Participant>> joiners;
        std::vector<ENetHost *> idle;
        const std::string crowded = lane.Sibling(1);
        if (c.fromOneAddress) {
            for (int i = 0; i < 8; ++i) {
                joiners.push_back(JoinerAt(crowded, "j" + std::to_string(i)));
                ASSERT_EQ(joiners.back()->Join(lane.hostText), DP_OK);
            }
        } else {
            ENetAddress target{};
            enet_address_set_host_ip(&target, lane.bind.c_str());
            target.port = lane.port;
            for (int a = 0; a < 16; ++a) {
                ENetAddress from{};
                enet_address_set_host_ip(&from, lane.Sibling(2 + a).c_str());
                ENetHost *client = enet_host_create(&from, 8, 1, 0, 0);
                ASSERT_NE(client, nullptr);
                for (int i = 0; i < 8; ++i)
                    enet_host_connect(client, &target, 1, 0);
                idle.push_back(client);
            }
            std::size_t connected = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (connected < 128 && std::chrono::steady_clock::now() < deadline)
                for (ENetHost *client : idle) {
                    ENetEvent ev;
                    while (enet_host_service(client, &ev, 1) > 0)
                        connected += ev.type == ENET_EVENT_TYPE_CONNECT ? 1 : 0;
                }
            ASSERT_EQ(connected, 128u);
        }
        auto late = JoinerAt(crowded, "late");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(late->Join(lane.hostText), c.expected);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        late.reset();
        joiners.clear();
        host.reset();
        for (ENetHost *client : idle)
            enet_host_destroy(client);
    }
}

TEST(LargeSession, AClaimToAnEarlierPlayerNeedsItsSecretAndTellsWhatWasPlaced)
{
    const Lane lane = Lane::ForCurrentTest();
    auto host = Host(lane, 10);
    ASSERT_TRUE(host);
    DPPLAYERCLAIM first{sizeof(DPPLAYERCLAIM), 0x5EC12E7, 0, 0, 0, 0};
    auto a = JoinerAt(lane.Sibling(1), "aki");
    a->claim = &first;
    ASSERT_EQ(a->Join(lane.hostText), DP_OK);
    std::string m = "stroke";
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(a->dp->Send(a->id, 0, DPSEND_ORDERED, m.data(), static_cast<DWORD>(m.size())), DP_OK);
    ASSERT_TRUE(host->WaitFor([&] { return host->Count([&](const Received &r) { return r.data == m; }) == 3; }));

    // The same participant again (its old connection still stands, as when
    // the host has not yet found it silent): it heard one placement and
    // waits for two. Only the right secret is believed.
    struct Case {
        const char *what;
        std::uint64_t secret;
        DWORD placedUnheard;
        bool oldPlayerGoes;
    };
    const Case cases[] = {{"another secret", 0xBAD, 0, false}, {"its secret", 0x5EC12E7, 2, true}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DPPLAYERCLAIM again{sizeof(DPPLAYERCLAIM), c.secret, a->id, 1, 2, 99};
        auto back = JoinerAt(lane.Sibling(2 + n++), "aki");
        back->claim = &again;
        ASSERT_EQ(back->Join(lane.hostText), DP_OK);
        EXPECT_EQ(again.dwPlacedUnheard, c.placedUnheard);
        EXPECT_EQ(host->WaitFor([&] { return host->CountSystem(DPSYS_DESTROYPLAYERORGROUP, a->id) == 1; }, 1000),
                  c.oldPlayerGoes);
    }
    // Claimed once: the old player is nobody's to claim again.
    DPPLAYERCLAIM late{sizeof(DPPLAYERCLAIM), 0x5EC12E7, a->id, 0, 3, 99};
    auto third = JoinerAt(lane.Sibling(5), "aki");
    third->claim = &late;
    ASSERT_EQ(third->Join(lane.hostText), DP_OK);
    EXPECT_EQ(late.dwPlacedUnheard, 0u);
}
