// A joiner whose link to the host goes down for a few seconds, through a
// relay that drops its datagrams: it joins again by itself, takes the
// host's picture in, and what it drew meanwhile, sent or not, ends on every
// canvas once and only once. A joiner the host sent away stays away.

#include "catchup/peer/PeerProcess.h"
#include "relay/core/RelayProcess.h"
#include "support/Lane.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace
{

// Silent peers count as gone after 1.5 s (12 s in the program), so that a
// drop of a few seconds is a drop.
QProcessEnvironment QuickToNotice(int rejoinMs = 0, int timeoutMs = 1500)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("PALVANE_UNORDERED"));
    environment.insert(QStringLiteral("PALVANE_PEER_TIMEOUT_MS"), QString::number(timeoutMs));
    if (rejoinMs > 0)
        environment.insert(QStringLiteral("PALVANE_REJOIN_MS"), QString::number(rejoinMs));
    return environment;
}

class Reconnect : public ::testing::Test
{
protected:
    // The host, and one joiner behind a relay, joined and caught up.
    void Open(int rejoinMs = 0, int timeoutMs = 1500)
    {
        const nptest::Lane lane = nptest::Lane::ForCurrentTest();
        const QProcessEnvironment environment = QuickToNotice(rejoinMs, timeoutMs);
        m_host = std::make_unique<PeerProcess>(QStringLiteral("host"), lane.hostText, "", environment);
        ASSERT_TRUE(m_host->Started());
        ASSERT_EQ(m_host->Ask("host", "open").rfind("open ", 0), 0u);
        const std::string relayAt = lane.Sibling(20) + ":" + std::to_string(lane.port);
        m_relay = std::make_unique<RelayProcess>(relayAt, lane.hostText, QStringList{});
        ASSERT_TRUE(m_relay->Started());
        m_joiner =
            std::make_unique<PeerProcess>(QStringLiteral("joiner"), relayAt, lane.Sibling(1), environment);
        ASSERT_TRUE(m_joiner->Started());
        const std::string open = m_joiner->Ask("join", "open", 30000);
        ASSERT_EQ(open.rfind("open ", 0), 0u);
        m_joinerId = open.substr(5);
        ASSERT_EQ(m_joiner->Expect("caught", 30000).rfind("caught ", 0), 0u);
    }

    bool WaitForStatus(PeerProcess &peer, const std::string &status, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (peer.Ask("status", "status").rfind("status " + status, 0) == 0)
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    void TearDown() override
    {
        if (m_joiner)
            m_joiner->Farewell();
        if (m_host)
            m_host->Farewell();
    }

    std::unique_ptr<PeerProcess> m_host;
    std::unique_ptr<RelayProcess> m_relay;
    std::unique_ptr<PeerProcess> m_joiner;
    std::string m_joinerId;
};

} // namespace

TEST_F(Reconnect, AJoinerBackAfterADropKeepsWhatItDrewAndEndsAsTheHost)
{
    // Both ways down: what the joiner sends then never reaches the host and
    // goes again. Toward the joiner only: the host places what it sends but
    // the joiner never hears so, and must not send it twice.
    for (const char *down : {"block both", "block clients"}) {
        SCOPED_TRACE(down);
        Open();
        if (HasFatalFailure())
            return;
        m_host->Send("mix 20 11 10");
        m_joiner->Send("mix 20 12 10");
        ASSERT_EQ(m_host->Expect("drawn", 30000), "drawn 20");
        ASSERT_EQ(m_joiner->Expect("drawn", 30000), "drawn 20");

        ASSERT_EQ(m_relay->Ask(down, "ok"), "ok");
        // Drawn while the link is down and nobody knows yet, then while the
        // joiner tries to join again: inverting and masking strokes among
        // them, so that one drawn twice would show.
        m_joiner->Send("mix 30 13 10");
        ASSERT_EQ(m_joiner->Expect("drawn", 30000), "drawn 30");
        ASSERT_TRUE(WaitForStatus(*m_joiner, "Reconnecting...", 10000));
        m_joiner->Send("mix 30 14 10");
        ASSERT_EQ(m_joiner->Expect("drawn", 30000), "drawn 30");
        const StateLine drawn = ParseState(m_joiner->Ask("state", "state"));

        QElapsedTimer back;
        back.start();
        ASSERT_EQ(m_relay->Ask("unblock", "ok"), "ok");
        StateLine host, joiner;
        while (back.elapsed() < 30000) {
            host = ParseState(m_host->Ask("state", "state"));
            joiner = ParseState(m_joiner->Ask("state", "state"));
            if (!joiner.catching && joiner.players == 1 && host.players == 1 && joiner.hash == host.hash &&
                host.hash == drawn.hash)
                break;
            QThread::msleep(50);
        }
        std::cout << down << ": back with the picture after " << back.elapsed() << " ms" << std::endl;
        EXPECT_FALSE(joiner.catching);
        EXPECT_EQ(joiner.players, 1);
        EXPECT_EQ(host.players, 1);
        // Everything the joiner showed before it was back, on both canvases.
        EXPECT_EQ(joiner.hash, drawn.hash);
        EXPECT_EQ(host.hash, drawn.hash);
        EXPECT_NE(m_joiner->Ask("status", "status").rfind("status Reconnecting...", 0), 0u);
        // Drawn twice, a stroke would often look the same: count them. Every
        // message of the joiner's came back to it once, and reached the host
        // once.
        int joinerOwn = -1, joinerOthers = -1, hostOwn = -1, hostOthers = -2;
        std::sscanf(m_joiner->Ask("count", "count").c_str(), "count %d %d", &joinerOwn, &joinerOthers);
        std::sscanf(m_host->Ask("count", "count").c_str(), "count %d %d", &hostOwn, &hostOthers);
        EXPECT_EQ(hostOthers, joinerOwn);
        TearDown();
        m_joiner.reset();
        m_relay.reset();
        m_host.reset();
    }
}

TEST_F(Reconnect, AJoinerSentAwayOrDownTooLongStaysAway)
{
    struct Case {
        const char *what;
        bool kill;
    };
    for (const Case c :
         {Case{"sent away by the host", true}, Case{"down past the time to join again", false}}) {
        SCOPED_TRACE(c.what);
        Open(2000);
        if (HasFatalFailure())
            return;
        if (c.kill) {
            ASSERT_EQ(m_host->Ask("kill " + m_joinerId, "ok"), "ok");
        } else {
            ASSERT_EQ(m_relay->Ask("block both", "ok"), "ok");
            ASSERT_TRUE(WaitForStatus(*m_joiner, "Reconnecting...", 10000));
        }
        // Noticed, the time to join again over, and then some.
        QThread::msleep(c.kill ? 4000 : 3000);
        if (!c.kill) {
            ASSERT_EQ(m_relay->Ask("unblock", "ok"), "ok");
        }
        QThread::msleep(2000);
        EXPECT_EQ(ParseState(m_host->Ask("state", "state")).players, 0);
        EXPECT_EQ(ParseState(m_joiner->Ask("state", "state")).players, 0);
        EXPECT_NE(m_joiner->Ask("status", "status").rfind("status Reconnecting...", 0), 0u);
        TearDown();
        m_joiner.reset();
        m_relay.reset();
        m_host.reset();
    }
}

TEST_F(Reconnect, EveryRejoinEndsEqualWithoutMoreDrawing)
{
    // Noticed after a second of silence, so that twenty cuts take a minute
    // or two; both draw with every tool over one area while the link goes.
    Open(0, 1000);
    if (HasFatalFailure())
        return;
    std::string id = m_joiner->Ask("id", "id");
    int differedAtFirst = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("rejoin " + std::to_string(round));
        m_host->Send("mix 30 " + std::to_string(300 + round) + " 20");
        m_joiner->Send("mix 30 " + std::to_string(400 + round) + " 20");
        ASSERT_EQ(m_relay->Ask("block both", "ok"), "ok");
        QThread::msleep(1300);
        ASSERT_EQ(m_relay->Ask("unblock", "ok"), "ok");
        ASSERT_EQ(m_host->Expect("drawn", 30000), "drawn 30");
        ASSERT_EQ(m_joiner->Expect("drawn", 30000), "drawn 30");
        ASSERT_EQ(m_joiner->Expect("caught", 30000).rfind("caught ", 0), 0u);
        const std::string now = m_joiner->Ask("id", "id");
        EXPECT_NE(now, id) << "the cut was no rejoin";
        id = now;
        // Nobody draws any more: within two seconds the canvases are equal.
        QElapsedTimer clock;
        clock.start();
        StateLine host, joiner;
        bool first = true;
        while (clock.elapsed() < 5000) {
            host = ParseState(m_host->Ask("state", "state"));
            joiner = ParseState(m_joiner->Ask("state", "state"));
            const bool equal = !joiner.catching && joiner.hash == host.hash;
            if (first && !equal)
                ++differedAtFirst;
            first = false;
            if (equal)
                break;
            QThread::msleep(50);
        }
        EXPECT_EQ(joiner.hash, host.hash);
        EXPECT_LE(clock.elapsed(), 2000);
    }
    std::cout << differedAtFirst << " of 20 rejoined canvases differed when first asked" << std::endl;
}
