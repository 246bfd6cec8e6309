// Sessions found on the local network: one search datagram to each address
// asked, the answers of every host there, and nothing from elsewhere.

#include "support/Lane.h"
#include "Participant.h"

#include "netplay/EnetDirectPlay.h"
#include "netplay/LanSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using nptest::Lane;
using nptest::Participant;

TEST(LanSearch, ListsEveryHostThatAnswersWithItsAddressNameAndPlayers)
{
    struct Host {
        Lane lane;
        const char *name;
    };
    const Host hosts[] = {{Lane::ForCurrentTest(1), "atelier"}, {Lane::ForCurrentTest(2), "studio"}};
    std::vector<std::unique_ptr<Participant>> running;
    for (const Host &h : hosts) {
        netplay::ServiceOptions options;
        options.bindAddress = h.lane.bind;
        options.port = h.lane.port;
        running.push_back(std::make_unique<Participant>(netplay::CreateEnetDirectPlay(options), "painter"));
        ASSERT_EQ(running.back()->Initialize(h.lane.bind), DP_OK);
        ASSERT_EQ(running.back()->Host(h.name, 8), DP_OK);
    }
    // A third address where nobody hosts, and a host of the same address
    // asked on a port it does not listen on.
    const Lane nobody = Lane::ForCurrentTest(3);
    const std::vector<netplay::LanTarget> targets = {{hosts[0].lane.bind, hosts[0].lane.port},
                                                     {hosts[1].lane.bind, hosts[1].lane.port},
                                                     {nobody.bind, nobody.port},
                                                     {hosts[0].lane.bind, std::uint16_t(hosts[0].lane.port + 1)}};
    auto found = netplay::SearchLan(targets, nptest::kAppGuid, 1500);
    ASSERT_EQ(found.size(), 2u);
    for (const Host &h : hosts) {
        const auto it = std::find_if(found.begin(), found.end(), [&](const auto &f) { return f.address == h.lane.bind; });
        ASSERT_NE(it, found.end()) << h.name;
        EXPECT_EQ(it->port, h.lane.port);
        EXPECT_EQ(it->session.name, h.name);
        EXPECT_EQ(it->currentPlayers, 1u);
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
