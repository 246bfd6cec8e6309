// Sessions found on the local network: one search datagram to each address
// asked, the answers of every host there, and nothing from elsewhere.

#include "Participant.h"

#include "netplay/EnetDirectPlay.h"
#include "netplay/LanSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using nptest::Participant;

TEST(LanSearch, ListsEveryHostThatAnswersWithItsAddressNameAndPlayers)
{
    struct Host {
        const char *address;
        std::uint16_t port;
        const char *name;
    };
    const Host hosts[] = {{"127.0.0.161", 47861, "atelier"}, {"127.0.0.162", 47862, "studio"}};
    std::vector<std::unique_ptr<Participant>> running;
    for (const Host &h : hosts) {
        netplay::ServiceOptions options;
        options.bindAddress = h.address;
        options.port = h.port;
        running.push_back(std::make_unique<Participant>(netplay::CreateEnetDirectPlay(options), "painter"));
        ASSERT_EQ(running.back()->Initialize(h.address), DP_OK);
        ASSERT_EQ(running.back()->Host(h.name, 8), DP_OK);
    }
    // A third address where nobody hosts, and a host of the same address
    // asked on a port it does not listen on.
    const std::vector<netplay::LanTarget> targets = {
        {"127.0.0.161", 47861}, {"127.0.0.162", 47862}, {"127.0.0.163", 47863}, {"127.0.0.161", 47864}};
    auto found = netplay::SearchLan(targets, nptest::kAppGuid, 1500);
    std::sort(found.begin(), found.end(),
              [](const auto &a, const auto &b) { return a.address < b.address; });
    ASSERT_EQ(found.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(found[i].address, hosts[i].address);
        EXPECT_EQ(found[i].port, hosts[i].port);
        EXPECT_EQ(found[i].session.name, hosts[i].name);
        EXPECT_EQ(found[i].currentPlayers, 1u);
    }

    // Another program's sessions are not listed.
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_TRUE(netplay::SearchLan(targets, other, 500).empty());
}

TEST(LanSearch, BroadcastTargetsAreTheInterfacesThatCanBroadcast)
{
    for (const auto &target : netplay::LocalBroadcastTargets(47701)) {
        EXPECT_EQ(target.port, 47701);
        EXPECT_NE(target.address.rfind("127.", 0), 0u) << "loopback does not broadcast";
    }
}
