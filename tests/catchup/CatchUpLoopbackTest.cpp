// Late joiners through the real session service on loopback: separate
// program instances (catchup_peer) draw while others join, and once all is
// quiet every canvas holds the very same pixels.

#include "catchup/peer/PeerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

// Waits until every peer has finished its catch-up and all canvases hash
// alike; the last hashes seen otherwise.
std::vector<StateLine> SettledStates(std::vector<PeerProcess *> peers, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<StateLine> states;
    do {
        states.clear();
        std::set<std::string> hashes;
        bool catching = false;
        for (PeerProcess *p : peers) {
            states.push_back(ParseState(p->Ask("state", "state")));
            hashes.insert(states.back().hash);
            catching = catching || states.back().catching;
        }
        if (!catching && hashes.size() == 1)
            return states;
        QThread::msleep(100);
    } while (clock.elapsed() < timeoutMs);
    return states;
}

std::string Draw(int n, int seed, int ms, int band, int bands)
{
    return "draw " + std::to_string(n) + " " + std::to_string(seed) + " " + std::to_string(ms) + " " +
           std::to_string(band) + " " + std::to_string(bands);
}

struct Scenario {
    const char *name;
    const char *target;
    bool noise;      // the host's canvas full of noise before anyone joins
    int lateJoiners; // joining one right after the other while A and B draw
};

class CatchUpLoopback : public ::testing::TestWithParam<Scenario>
{
};

} // namespace

TEST_P(CatchUpLoopback, EveryCanvasEndsEqualToTheHosts)
{
    const Scenario &s = GetParam();
    const int bands = 2 + s.lateJoiners;
    PeerProcess a(QStringLiteral("aoi"), s.target);
    PeerProcess b(QStringLiteral("ben"), s.target);
    ASSERT_TRUE(a.Started() && b.Started());
    if (s.noise) {
        ASSERT_EQ(a.Ask("noise 11", "ok"), "ok");
    }
    ASSERT_EQ(a.Ask("host", "open").rfind("open ", 0), 0u);
    ASSERT_EQ(b.Ask("join", "open").rfind("open ", 0), 0u);
    ASSERT_EQ(b.Expect("caught").rfind("caught ", 0), 0u);

    std::vector<std::unique_ptr<PeerProcess>> late;
    for (int i = 0; i < s.lateJoiners; ++i) {
        late.push_back(std::make_unique<PeerProcess>(QString::fromStdString("late" + std::to_string(i)), s.target));
        ASSERT_TRUE(late.back()->Started());
    }
    // A and B draw hundreds of operations; the late ones join meanwhile
    // and draw too. The host holds the pictures back until all of that is
    // drawn, so most of it arrives while the late ones wait for theirs; then
    // A and B go on drawing while the pictures travel.
    ASSERT_EQ(a.Ask("hold", "ok"), "ok");
    a.Send(Draw(300, 1, 3, 0, bands));
    b.Send(Draw(300, 2, 3, 1, bands));
    for (auto &p : late)
        p->Send("join");
    for (int i = 0; i < s.lateJoiners; ++i) {
        ASSERT_EQ(late[i]->Expect("open").rfind("open ", 0), 0u);
        late[i]->Send(Draw(60, 3 + i, 3, 2 + i, bands));
    }
    EXPECT_EQ(a.Expect("drawn", 30000), "drawn 300");
    EXPECT_EQ(b.Expect("drawn", 30000), "drawn 300");
    for (auto &p : late) {
        EXPECT_EQ(p->Expect("drawn", 30000), "drawn 60");
        EXPECT_TRUE(ParseState(p->Ask("state", "state")).catching);
    }
    a.Send(Draw(150, 4, 2, 0, bands));
    b.Send(Draw(150, 5, 2, 1, bands));
    ASSERT_EQ(a.Ask("release", "ok"), "ok");
    for (auto &p : late)
        EXPECT_EQ(p->Expect("caught", 30000).rfind("caught ", 0), 0u);
    EXPECT_EQ(a.Expect("drawn", 30000), "drawn 150");
    EXPECT_EQ(b.Expect("drawn", 30000), "drawn 150");

    std::vector<PeerProcess *> all{&a, &b};
    for (auto &p : late)
        all.push_back(p.get());
    const std::vector<StateLine> states = SettledStates(all);
    ASSERT_EQ(states.size(), all.size());
    for (std::size_t i = 1; i < states.size(); ++i) {
        EXPECT_FALSE(states[i].catching) << "peer " << i;
        EXPECT_EQ(states[i].hash, states[0].hash) << "peer " << i << " differs from the host";
        EXPECT_EQ(states[i].players, states[0].players) << "peer " << i;
    }
    if (HasFailure())
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i]->Ask("save " + QDir::tempPath().toStdString() + "/catchup-" + s.name + "-" +
                            std::to_string(i) + ".png",
                        "");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CatchUpLoopback,
                         ::testing::Values(Scenario{"plain", "127.0.0.71:47871", false, 1},
                                           Scenario{"noisy", "127.0.0.72:47872", true, 1},
                                           Scenario{"two_at_once", "127.0.0.73:47873", true, 2}),
                         [](const auto &info) { return std::string(info.param.name); });
