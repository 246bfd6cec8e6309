// Participants behind a slow link or a link that goes down for a while,
// with the program's own time-outs: a short cut carries on over the same
// connection, a slow joiner stays in the session and ends equal, a long cut
// ends in a rejoin with what was drawn meanwhile on every canvas.

#include "catchup/peer/PeerProcess.h"
#include "relay/core/RelayProcess.h"
#include "support/Lane.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{

QProcessEnvironment Environment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"PALVANE_UNORDERED", "PALVANE_PEER_TIMEOUT_MS", "PALVANE_REJOIN_MS"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

class SlowLink : public ::testing::Test
{
protected:
    // The host, `direct` joiners beside it and one joiner behind a relay with
    // `relayOptions`; every one joined and caught up. The relay's joiner is
    // m_peers.back().
    void Open(const QStringList &relayOptions, int direct = 0)
    {
        const nptest::Lane lane = nptest::Lane::ForCurrentTest();
        m_peers.push_back(std::make_unique<PeerProcess>(QStringLiteral("host"), lane.hostText, "", Environment()));
        ASSERT_TRUE(m_peers[0]->Started());
        ASSERT_EQ(m_peers[0]->Ask("host", "open").rfind("open ", 0), 0u);
        for (int i = 0; i < direct; ++i) {
            m_peers.push_back(std::make_unique<PeerProcess>(QString::fromStdString("direct" + std::to_string(i)),
                                                            lane.hostText, lane.Sibling(40 + i), Environment()));
            ASSERT_TRUE(m_peers.back()->Started());
            ASSERT_EQ(m_peers.back()->Ask("join", "open", 30000).rfind("open ", 0), 0u);
            ASSERT_EQ(m_peers.back()->Expect("caught", 30000).rfind("caught ", 0), 0u);
        }
        const std::string relayAt = lane.Sibling(20) + ":" + std::to_string(lane.port);
        m_relay = std::make_unique<RelayProcess>(relayAt, lane.hostText, relayOptions);
        ASSERT_TRUE(m_relay->Started());
        m_peers.push_back(
            std::make_unique<PeerProcess>(QStringLiteral("remote"), relayAt, lane.Sibling(1), Environment()));
        ASSERT_TRUE(m_peers.back()->Started());
        ASSERT_EQ(m_peers.back()->Ask("join", "open", 30000).rfind("open ", 0), 0u);
        ASSERT_EQ(m_peers.back()->Expect("caught", 60000).rfind("caught ", 0), 0u);
    }

    PeerProcess &Host() { return *m_peers.front(); }
    PeerProcess &Remote() { return *m_peers.back(); }

    // Everyone's state until every canvas is the host's and everyone counts
    // `players` others, or `timeoutMs`; the time it took (-1: never).
    qint64 WaitUntilEqual(int timeoutMs, int players)
    {
        QElapsedTimer clock;
        clock.start();
        do {
            const StateLine host = ParseState(Host().Ask("state", "state"));
            bool equal = host.players == players;
            for (std::size_t i = 1; equal && i < m_peers.size(); ++i) {
                const StateLine s = ParseState(m_peers[i]->Ask("state", "state"));
                equal = !s.catching && s.hash == host.hash && s.players == players;
            }
            if (equal)
                return clock.elapsed();
            QThread::msleep(100);
        } while (clock.elapsed() < timeoutMs);
        return -1;
    }

    std::uint64_t PictureBytesSent()
    {
        unsigned long long sent = 0, png = 0;
        std::sscanf(Host().Ask("stats", "stats").c_str(), "stats %llu %llu", &sent, &png);
        return png;
    }

    void TearDown() override
    {
        for (auto &peer : m_peers)
            peer->Farewell();
    }

    std::vector<std::unique_ptr<PeerProcess>> m_peers;
    std::unique_ptr<RelayProcess> m_relay;
};

} // namespace

TEST_F(SlowLink, AShortCutCarriesOnOverTheSameConnection)
{
    Open({});
    if (HasFatalFailure())
        return;
    const std::string id = Remote().Ask("id", "id");
    const std::uint64_t pictures = PictureBytesSent();
    ASSERT_EQ(m_relay->Ask("block both", "ok"), "ok");
    // Both draw while the link is down.
    Host().Send("mix 20 21 50");
    Remote().Send("mix 20 22 50");
    QElapsedTimer cut;
    cut.start();
    bool reconnecting = false;
    while (cut.elapsed() < 5000) {
        reconnecting = reconnecting || Remote().Ask("status", "status").rfind("status Reconnecting...", 0) == 0;
        QThread::msleep(100);
    }
    ASSERT_EQ(m_relay->Ask("unblock", "ok"), "ok");
    ASSERT_EQ(Host().Expect("drawn", 30000), "drawn 20");
    ASSERT_EQ(Remote().Expect("drawn", 30000), "drawn 20");
    const qint64 equalAfter = WaitUntilEqual(20000, 1);
    std::cout << "equal " << equalAfter << " ms after the drawing ended" << std::endl;
    EXPECT_GE(equalAfter, 0);
    EXPECT_FALSE(reconnecting);
    EXPECT_EQ(Remote().Ask("id", "id"), id) << "joined again";
    EXPECT_EQ(PictureBytesSent(), pictures) << "a picture was sent again";
}

TEST_F(SlowLink, ASlowJoinerStaysAndEndsEqual)
{
    constexpr int kRateKbit = 64;
    Open({"--rate", QString::number(kRateKbit)}, 2);
    if (HasFatalFailure())
        return;
    const std::string id = Remote().Ask("id", "id");
    // The host and the two beside it draw as fast as they can, each in a
    // band of its own: more than the slow link carries.
    for (int i = 0; i < 3; ++i)
        m_peers[i]->Send("draw 500 " + std::to_string(31 + i) + " 0 " + std::to_string(i) + " 3");
    // Meanwhile its status bar says how far behind it is.
    std::string behind;
    int drawn = 0;
    QElapsedTimer drawing;
    drawing.start();
    while (drawn < 3 && drawing.elapsed() < 90000) {
        for (int i = 0; i < 3; ++i)
            if (m_peers[i]->Expect("drawn", 1) == "drawn 500")
                ++drawn;
        const std::string status = Remote().Ask("status", "status");
        if (status.rfind("status Behind the others by about ", 0) == 0)
            behind = status;
        QThread::msleep(200);
    }
    ASSERT_EQ(drawn, 3) << "the drawing did not end";
    std::cout << "drawn in " << drawing.elapsed() << " ms" << std::endl;
    QElapsedTimer since;
    since.start();
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("host.png"));
    ASSERT_EQ(Host().Ask("save " + png.toStdString(), "ok"), "ok");
    const double pictureSeconds = static_cast<double>(QFileInfo(png).size()) * 8.0 / (kRateKbit * 1000.0);
    const int pictureBound = static_cast<int>((pictureSeconds + 10.0) * 1000.0);
    // What was drawn goes through the slow link whole (a fresh picture in its
    // place when that would be quicker is not done yet): about half a minute.
    const int bound = std::max(pictureBound, 60000);
    qint64 equalAfter = -1;
    std::string last;
    while (equalAfter < 0 && since.elapsed() < bound + 30000) {
        const std::string status = Remote().Ask("status", "status");
        if (status != last)
            std::cout << since.elapsed() << " ms: " << (last = status) << std::endl;
        if (status.rfind("status Behind the others by about ", 0) == 0)
            behind = status;
        if (WaitUntilEqual(1, 3) >= 0)
            equalAfter = since.elapsed();
        else
            QThread::msleep(200);
    }
    std::cout << "pictures: " << PictureBytesSent() << " bytes" << std::endl;
    std::cout << "equal " << equalAfter << " ms after the drawing ended (a picture would take " << pictureBound
              << " ms); "
              << (behind.empty() ? "never said it was behind" : behind) << std::endl;
    ASSERT_GE(equalAfter, 0) << "never equal";
    EXPECT_LE(equalAfter, bound);
    EXPECT_FALSE(behind.empty());
    EXPECT_EQ(Remote().Ask("id", "id"), id) << "dropped and joined again";
    // Caught up, it says so no more.
    QThread::msleep(2500);
    EXPECT_NE(Remote().Ask("status", "status").rfind("status Behind the others", 0), 0u);
}

TEST_F(SlowLink, ALongCutEndsInARejoinWithWhatWasDrawnMeanwhile)
{
    Open({});
    if (HasFatalFailure())
        return;
    const std::string id = Remote().Ask("id", "id");
    ASSERT_EQ(m_relay->Ask("block both", "ok"), "ok");
    QElapsedTimer cut;
    cut.start();
    // The cut-off joiner draws through most of the cut, inverting and
    // masking strokes among its operations, so that one lost or drawn
    // twice would show.
    Remote().Send("mix 250 51 180");
    std::string counting;
    while (cut.elapsed() < 60000) {
        const std::string status = Remote().Ask("status", "status");
        if (status.rfind("status Reconnecting... ", 0) == 0)
            counting = status;
        QThread::msleep(500);
    }
    ASSERT_EQ(Remote().Expect("drawn", 30000), "drawn 250");
    const StateLine drawn = ParseState(Remote().Ask("state", "state"));
    // The status bar counted the time away, in minutes and seconds.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^status Reconnecting\\.\\.\\. 0:[0-5][0-9]"))
                    .match(QString::fromStdString(counting))
                    .hasMatch())
        << counting;
    ASSERT_EQ(m_relay->Ask("unblock", "ok"), "ok");
    const qint64 backAfter = WaitUntilEqual(30000, 1);
    std::cout << "back and equal " << backAfter << " ms after the link came back" << std::endl;
    ASSERT_GE(backAfter, 0);
    EXPECT_EQ(ParseState(Host().Ask("state", "state")).hash, drawn.hash) << "the strokes drawn while away";
    EXPECT_NE(Remote().Ask("id", "id"), id) << "a cut this long is a new connection";
    // Each of its messages reached the host once.
    int remoteOwn = -1, remoteOthers = -1, hostOwn = -1, hostOthers = -2;
    std::sscanf(Remote().Ask("count", "count").c_str(), "count %d %d", &remoteOwn, &remoteOthers);
    std::sscanf(Host().Ask("count", "count").c_str(), "count %d %d", &hostOwn, &hostOthers);
    EXPECT_EQ(hostOthers, remoteOwn);
}
