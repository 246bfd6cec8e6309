// A host and four joiners, each joiner behind a relay of its own that loses,
// delays, doubles and reorders datagrams, all draw at once over the same
// part of the canvas with every tool. Once they are done every canvas must
// hold the host's pixels: the host puts everyone's operations in one order
// and every participant ends up applying them in it. Without that order
// (PALVANE_UNORDERED) the same run must leave canvases that differ, or the
// first test could not fail.

#include "catchup/peer/PeerProcess.h"
#include "relay/core/RelayProcess.h"
#include "support/Lane.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int kJoiners = 4;
constexpr int kOperations = 80;
constexpr int kEveryMs = 25;

// A bad network between each joiner and the host.
QStringList BadNetwork(int seed)
{
    return {"--loss", "5", "--delay", "50", "--jitter", "20", "--dup", "1", "--reorder", "2",
            "--seed", QString::number(seed)};
}

QProcessEnvironment Environment(bool ordered)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("PALVANE_UNORDERED"));
    if (!ordered)
        environment.insert(QStringLiteral("PALVANE_UNORDERED"), QStringLiteral("1"));
    return environment;
}

struct Outcome {
    std::vector<StateLine> states; // the host's first
    bool alike = false;            // every canvas the host's, nobody catching up
    qint64 ms = 0;                 // from the last operation until then, or until the wait ended
};

class Convergence : public ::testing::Test
{
protected:
    // Everybody in the session behind the relays, then all drawing at once
    // until the last "drawn".
    void DrawTogether(bool ordered, int joiners = kJoiners, int operations = kOperations)
    {
        const nptest::Lane lane = nptest::Lane::ForCurrentTest();
        QElapsedTimer clock;
        clock.start();
        const QProcessEnvironment environment = Environment(ordered);
        m_peers.push_back(std::make_unique<PeerProcess>(QStringLiteral("host"), lane.hostText, "", environment));
        ASSERT_TRUE(m_peers[0]->Started());
        ASSERT_EQ(m_peers[0]->Ask("host", "open").rfind("open ", 0), 0u);
        for (int i = 0; i < joiners; ++i) {
            const std::string relayAt = lane.Sibling(20 + i) + ":" + std::to_string(lane.port);
            m_relays.push_back(std::make_unique<RelayProcess>(relayAt, lane.hostText, BadNetwork(7 + i)));
            ASSERT_TRUE(m_relays.back()->Started());
            m_peers.push_back(std::make_unique<PeerProcess>(QString::fromStdString("joiner" + std::to_string(i)),
                                                            relayAt, lane.Sibling(1 + i), environment));
            ASSERT_TRUE(m_peers.back()->Started());
        }
        for (int i = 1; i <= joiners; ++i)
            m_peers[i]->Send("join");
        for (int i = 1; i <= joiners; ++i) {
            ASSERT_EQ(m_peers[i]->Expect("open", 30000).rfind("open ", 0), 0u) << "joiner " << i;
            ASSERT_EQ(m_peers[i]->Expect("caught", 30000).rfind("caught ", 0), 0u) << "joiner " << i;
        }
        std::cout << "all joined and caught up after " << clock.restart() << " ms" << std::endl;
        for (std::size_t i = 0; i < m_peers.size(); ++i)
            m_peers[i]->Send("mix " + std::to_string(operations) + " " + std::to_string(100 + i) + " " +
                             std::to_string(kEveryMs) + (i == 1 ? " clear" : ""));
        for (std::size_t i = 0; i < m_peers.size(); ++i)
            ASSERT_EQ(m_peers[i]->Expect("drawn", 60000), "drawn " + std::to_string(operations)) << "peer " << i;
        // Then everyone covers the shared area at the same moment, each in a
        // colour of its own: which cover ends on top is a matter of order.
        static const char *const kCovers[] = {"0000ff", "00ff00", "ff0000", "00ffff", "ff00ff", "ffff00"};
        for (std::size_t i = 0; i < m_peers.size(); ++i)
            m_peers[i]->Send(std::string("cover ") + kCovers[i % 6]);
        for (std::size_t i = 0; i < m_peers.size(); ++i)
            ASSERT_EQ(m_peers[i]->Expect("ok", 60000), "ok") << "peer " << i;
        std::cout << "all drawn after " << clock.elapsed() << " ms" << std::endl;
    }

    // Asks everyone's state until every canvas is the host's, until nothing
    // has changed for `quietMs` (0: never), or until `timeoutMs`.
    Outcome Settle(int timeoutMs, int quietMs)
    {
        QElapsedTimer clock, sinceChange;
        clock.start();
        sinceChange.start();
        Outcome outcome;
        for (;;) {
            std::vector<StateLine> states;
            bool alike = true, changed = outcome.states.empty();
            for (std::size_t i = 0; i < m_peers.size(); ++i) {
                states.push_back(ParseState(m_peers[i]->Ask("state", "state")));
                alike = alike && !states[i].catching && states[i].hash == states[0].hash;
                changed = changed || states[i].catching || states[i].hash != outcome.states[i].hash;
            }
            outcome.states = states;
            outcome.alike = alike;
            outcome.ms = clock.elapsed();
            if (changed)
                sinceChange.restart();
            if (alike || clock.elapsed() > timeoutMs || (quietMs > 0 && sinceChange.elapsed() >= quietMs))
                return outcome;
            QThread::msleep(50);
        }
    }

    void SaveCanvases(const std::string &tag)
    {
        for (std::size_t i = 0; i < m_peers.size(); ++i)
            m_peers[i]->Ask("save " + QDir::tempPath().toStdString() + "/convergence-" + tag + "-" +
                                std::to_string(i) + ".png",
                            "");
    }

    // Peers first: the relays stay until every participant has said goodbye.
    void TearDown() override
    {
        for (auto &peer : m_peers)
            peer->Farewell();
        m_peers.clear();
    }

    std::vector<std::unique_ptr<RelayProcess>> m_relays;
    std::vector<std::unique_ptr<PeerProcess>> m_peers;
};

} // namespace

TEST_F(Convergence, EveryCanvasEndsAsTheHostsOverABadNetwork)
{
    DrawTogether(true);
    if (HasFatalFailure())
        return;
    const Outcome outcome = Settle(20000, 0);
    std::cout << "canvases " << (outcome.alike ? "alike" : "still different") << " " << outcome.ms
              << " ms after the last operation" << std::endl;
    RecordProperty("settled_ms", static_cast<int>(outcome.ms));
    for (std::size_t i = 1; i < outcome.states.size(); ++i) {
        EXPECT_FALSE(outcome.states[i].catching) << "joiner " << i;
        EXPECT_EQ(outcome.states[i].hash, outcome.states[0].hash) << "joiner " << i << " differs from the host";
        EXPECT_EQ(outcome.states[i].players, outcome.states[0].players) << "joiner " << i;
    }
    if (HasFailure()) {
        SaveCanvases("ordered");
        return;
    }

    // Then everyone takes steps back and puts some back, all at once: every
    // canvas again ends as the host's, by the order alone (no repair).
    for (auto &peer : m_peers)
        peer->Send("undo 5");
    for (std::size_t i = 0; i < m_peers.size(); ++i)
        ASSERT_EQ(m_peers[i]->Expect("ok", 30000), "ok 5") << "peer " << i;
    for (auto &peer : m_peers)
        peer->Send("redo 2");
    for (std::size_t i = 0; i < m_peers.size(); ++i)
        ASSERT_EQ(m_peers[i]->Expect("ok", 30000), "ok 2") << "peer " << i;
    const Outcome undone = Settle(20000, 0);
    EXPECT_TRUE(undone.alike);
    EXPECT_NE(undone.states[0].hash, outcome.states[0].hash) << "the undos changed nothing";
    for (std::size_t i = 0; i < m_peers.size(); ++i)
        EXPECT_EQ(m_peers[i]->Ask("status", "status").find("repaired"), std::string::npos) << "peer " << i;
    if (HasFailure())
        SaveCanvases("undone");
}

TEST_F(Convergence, WithoutTheHostsOrderCanvasesDiffer)
{
    DrawTogether(false);
    if (HasFatalFailure())
        return;
    // Three quiet seconds: whatever ENet still resends has long landed.
    const Outcome outcome = Settle(20000, 3000);
    int differing = 0;
    for (std::size_t i = 1; i < outcome.states.size(); ++i)
        differing += outcome.states[i].hash != outcome.states[0].hash ? 1 : 0;
    std::cout << differing << " of " << kJoiners << " canvases differ from the host's" << std::endl;
    EXPECT_GT(differing, 0) << "the test cannot tell an ordered session from an unordered one";
    if (HasFailure())
        SaveCanvases("unordered");
}

// A canvas damaged on purpose (as a fault in the program might) is found by
// the host's next checkpoint and repaired through the catch-up, and the
// participant is told so.
TEST_F(Convergence, ADamagedCanvasIsRepairedAndSaysSo)
{
    DrawTogether(true, 2, 20);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(Settle(20000, 0).alike);
    // Where nobody draws: only a repair can mend it.
    ASSERT_EQ(m_peers[1]->Ask("damage 500 400 60 60", "ok"), "ok");
    // Something drawn afterwards makes the host check again.
    m_peers[2]->Send("mix 3 77 25");
    ASSERT_EQ(m_peers[2]->Expect("drawn", 60000), "drawn 3");
    const Outcome outcome = Settle(20000, 0);
    std::cout << "canvases " << (outcome.alike ? "alike" : "still different") << " " << outcome.ms
              << " ms after the last operation" << std::endl;
    EXPECT_TRUE(outcome.alike);
    EXPECT_EQ(m_peers[1]->Ask("status", "status"), "status The picture was repaired.");
    if (HasFailure())
        SaveCanvases("repair");
}
