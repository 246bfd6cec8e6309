// The session engine over the in-process stand-in of the session service:
// joining and hosting, what it queues and notifies, kill orders, pings,
// the receive buffer, blocking notifications and a second session.

#include "EngineFixture.h"
#include "netplay/Participant.h"

#include "protocol/DrawMessages.h"
#include "protocol/Messages.h"

using namespace sessiontest;
using nptest::Participant;

namespace
{

std::string Block(const DPM_MESSAGE &message)
{
    const auto bytes = message.Serialize();
    return std::string(bytes.begin(), bytes.end());
}

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        netplay::SetServiceFactory(&network);
        g_pAppState = &state;
        g_localPlayer = CVPlayer("mio");
        network.SetAddressForNew("10.0.0.7");
        host = std::make_unique<Participant>(network.Create(), "hana");
        ASSERT_EQ(host->Initialize("10.0.0.1"), DP_OK);
        ASSERT_EQ(host->Host("studio", 10), DP_OK);
        network.SetAddressForNew("10.0.0.9");
    }

    void TearDown() override
    {
        engine.reset();
        host.reset();
        other.reset();
        netplay::SetServiceFactory(nullptr);
        g_pAppState = nullptr;
        g_localPlayer = CVPlayer();
    }

    // The engine joins the host's session as the user would.
    void Join()
    {
        ASSERT_TRUE(engine->CreateDirectPlay());
        ASSERT_EQ(engine->OpenSession(DPSPGUID_TCPIP, "10.0.0.7", 7, 3, FALSE), DP_OK);
        ASSERT_TRUE(engine->CreateLocalPlayer());
        service = network.Objects().back();
        host->WaitFor([&] { return host->Count([](auto &r) { return r.sysType == DPSYS_CREATEPLAYERORGROUP; }) > 0; });
    }

    DPID LocalId() const { return state.LocalPlayerCopy().m_dpid; }

    void HostSends(const DPM_MESSAGE &message, DPID to = 0)
    {
        std::string bytes = Block(message);
        ASSERT_EQ(host->dp->Send(host->id, to, DPSEND_GUARANTEED, bytes.data(), DWORD(bytes.size())), DP_OK);
    }

    // A message from the host that must come through: once the window has
    // it, everything the host or the engine did before it has been handled.
    void Sentinel()
    {
        const int before = window.Count(SE_MESSAGE_QUEUED, DPMT_SETTOOL);
        HostSends(DPM_SETTOOL(), LocalId());
        ASSERT_TRUE(WaitFor([&] { return window.Count(SE_MESSAGE_QUEUED, DPMT_SETTOOL) == before + 1; }));
    }

    std::size_t HostGot(int type)
    {
        host->Pump();
        return host->Count([&](const nptest::Received &r) {
            return r.sysType == 0 && r.data.size() > 4 && static_cast<unsigned char>(r.data[4]) == type;
        });
    }

    netplay::FakeNetwork network;
    CVAppState state;
    EventWindow window;
    std::unique_ptr<TestEngine> engine = std::make_unique<TestEngine>(&window);
    std::unique_ptr<Participant> host, other;
    netplay::FakeDirectPlay *service = nullptr;
};

} // namespace

TEST_F(EngineTest, JoinsFromTheTypedAddressAnnouncesAndTakesThePlayerId)
{
    Join();
    EXPECT_EQ(engine->lastSearch.prefix, "10.0.0");
    EXPECT_EQ(engine->lastSearch.number, 6); // the first host tried is .7
    EXPECT_TRUE(engine->m_bInSession);
    EXPECT_FALSE(state.m_bIsHost);
    EXPECT_NE(LocalId(), 0u);
    EXPECT_TRUE(engine->HasWorker());
    EXPECT_EQ(window.Count(SE_PLAYERS_CHANGED), 1); // on this thread, at once
    EXPECT_TRUE(host->WaitFor([&] { return HostGot(DPMT_PLAYERJOIN) == 1; }));
    EXPECT_EQ(engine->CountPlayers(), 2);
}

TEST_F(EngineTest, PeerMessagesReachTheWindowInOrderWithTheirSenders)
{
    Join();
    for (int i = 0; i < 10; ++i) {
        DPM_RECT rect;
        rect.m_nType = i % 2 ? DPMT_RECT : DPMT_RECTFILL;
        HostSends(rect);
    }
    // Junk: a block too short for any message, and data from ids nobody knows.
    std::string shortBlock = "abc";
    host->dp->Send(host->id, 0, DPSEND_GUARANTEED, shortBlock.data(), 3);
    const std::string rect = Block(DPM_RECT());
    service->InjectMessage(4242, LocalId(), rect.data(), rect.size());
    service->InjectMessage(0, LocalId(), rect.data(), rect.size());
    Sentinel();

    std::vector<int> types;
    for (const SeenEvent &e : window.seen_)
        if (e.code == SE_MESSAGE_QUEUED) {
            types.push_back(e.messageType);
            EXPECT_EQ(DPID(e.param), host->id);
        }
    ASSERT_EQ(types.size(), 11u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(types[i], i % 2 ? DPMT_RECT : DPMT_RECTFILL) << i;
    EXPECT_EQ(types[10], DPMT_SETTOOL);
    EXPECT_LE(window.batches, 11) << "a burst may share events, never split a message";
}

TEST_F(EngineTest, NewAndLeavingPlayersAreAnnouncedAndNotified)
{
    Join();
    network.SetAddressForNew("10.0.0.11");
    other = std::make_unique<Participant>(network.Create(), "rin");
    ASSERT_EQ(other->Join("10.0.0.7"), DP_OK);
    ASSERT_TRUE(WaitFor([&] { return window.Count(SE_PLAYER_JOINED) == 1; }));
    const auto joined = std::find_if(window.seen_.begin(), window.seen_.end(),
                                     [](const SeenEvent &e) { return e.code == SE_PLAYER_JOINED; });
    EXPECT_EQ(joined->playerName, "rin");
    // Code 2 comes before code 4, and the newcomer hears this record.
    EXPECT_EQ(std::prev(joined)->code, SE_PLAYERS_CHANGED);
    CVPlayer rin;
    EXPECT_TRUE(state.FindPlayer(other->id, rin));
    EXPECT_TRUE(other->WaitFor([&] {
        return other->Count([&](const nptest::Received &r) { return r.sysType == 0 && r.from == LocalId(); }) == 1;
    }));

    other.reset(); // leaves
    ASSERT_TRUE(WaitFor([&] { return window.Count(SE_PLAYER_LEFT) == 1; }));
    EXPECT_EQ(window.seen_.back().code, SE_PLAYER_LEFT);
}

TEST_F(EngineTest, OnlyTheHostsKillOrderForThisParticipantEndsItsSession)
{
    Join();
    network.SetAddressForNew("10.0.0.11");
    other = std::make_unique<Participant>(network.Create(), "rin");
    ASSERT_EQ(other->Join("10.0.0.7"), DP_OK);

    DPM_KILLPLAYER kill;
    kill.m_dpid = LocalId();
    std::string bytes = Block(kill);
    other->dp->Send(other->id, LocalId(), DPSEND_GUARANTEED, bytes.data(), DWORD(bytes.size())); // not the host
    DPM_KILLPLAYER elsewhere;
    elsewhere.m_dpid = other->id;
    HostSends(elsewhere, LocalId()); // the host, about someone else
    Sentinel();
    EXPECT_TRUE(engine->m_bInSession);
    EXPECT_EQ(window.Count(SE_CONNECTION_LOST), 0);
    EXPECT_EQ(window.Count(SE_MESSAGE_QUEUED), 1) << "only the sentinel";

    HostSends(kill, LocalId());
    ASSERT_TRUE(WaitFor([&] { return window.Count(SE_CONNECTION_LOST) == 1; }));
    // Everything the worker will ever post is posted once it has ended.
    engine->Stop(vplatform::Event::kInfinite);
    QCoreApplication::sendPostedEvents(&window);
    EXPECT_EQ(window.Count(SE_CONNECTION_LOST), 1);
    EXPECT_FALSE(engine->m_bInSession);
    EXPECT_FALSE(engine->HasDirectPlay());
    EXPECT_EQ(state.PlayerCount(), 0);
    EXPECT_FALSE(engine->CloseSession());
}

TEST_F(EngineTest, ForeignPingsAreEchoedToTheirSenderAndOwnPingsComeHome)
{
    Join();
    DPM_PING foreign;
    foreign.m_dpidOrigin = host->id;
    HostSends(foreign, LocalId());
    DPM_PING aimedElsewhere; // claims another originator: no echo to a third party
    aimedElsewhere.m_dpidOrigin = 77;
    HostSends(aimedElsewhere, LocalId());
    // The engine handled both pings before the sentinel, and an echo goes
    // out while it handles its ping: the host holds every echo by then.
    Sentinel();
    EXPECT_EQ(HostGot(DPMT_PING), 1u);
    EXPECT_EQ(window.Count(SE_MESSAGE_QUEUED), 1) << "only the sentinel";

    double elapsed = 0;
    EXPECT_FALSE(CVDirectPlayThread::TakePingTime(elapsed));
    ASSERT_TRUE(engine->Ping(host->id));
    DPM_PING home;
    home.m_dpidOrigin = LocalId();
    HostSends(home, LocalId()); // the host's echo
    ASSERT_TRUE(WaitFor([&] { return window.Count(SE_MESSAGE_QUEUED, DPMT_PING) == 1; }));
    EXPECT_TRUE(CVDirectPlayThread::TakePingTime(elapsed));
    EXPECT_GE(elapsed, 0.0);
    EXPECT_LT(elapsed, 1.0 / 24) << "days since the ping went out, not since some other time";
    EXPECT_FALSE(CVDirectPlayThread::TakePingTime(elapsed));
}

TEST_F(EngineTest, ReceiveBufferGrowsForLargerMessages)
{
    Join();
    service->FailReceivesBufferTooSmall(2);
    HostSends(DPM_SETTOOL());
    HostSends(DPM_SETTOOL());
    DPM_PLAYERJOIN large; // 180 bytes after 12-byte ones
    large.m_player = CVPlayer("hana", host->id);
    HostSends(large);
    ASSERT_TRUE(WaitFor([&] { return window.Count(SE_MESSAGE_QUEUED) == 3; }));
    EXPECT_EQ(window.Count(SE_MESSAGE_QUEUED, DPMT_PLAYERJOIN), 1);
}

TEST_F(EngineTest, BlockingNotificationsKeepTheWorkerInStepWithTheWindow)
{
    Join();
    engine->m_bBlocking = TRUE;
    int depth = 0;
    int overlapping = 0;
    bool sentMore = false;
    window.onMessage = [&](DPM_MESSAGE *, DPID) {
        ++depth;
        if (!sentMore) {
            // More arrives while the window is busy with this event; a worker
            // that read on would post it now, and it would be handed over
            // here, inside this one.
            sentMore = true;
            for (int i = 0; i < 4; ++i)
                HostSends(DPM_SETTOOL());
            QTest::qSleep(20);
            QCoreApplication::sendPostedEvents(&window, CSessionEvent::EventType());
        }
        overlapping += depth > 1;
        --depth;
    };
    HostSends(DPM_SETTOOL());
    ASSERT_TRUE(WaitFor([&] { return window.Count(SE_MESSAGE_QUEUED) == 5; }));
    EXPECT_EQ(overlapping, 0);
}

TEST_F(EngineTest, AWindowThatFallsBehindHoldsTheWorkerBackAndLosesNothing)
{
    Join();
    const int before = window.batches;
    // A trickle, so that the worker hands most messages over one by one,
    // while the window handles nothing.
    for (int i = 0; i < 200; ++i) {
        HostSends(DPM_SETTOOL(), LocalId());
        QTest::qSleep(2);
    }
    QTest::qSleep(100);
    QCoreApplication::sendPostedEvents(&window, CSessionEvent::EventType());
    EXPECT_LE(window.batches - before, CVDirectPlayThread::kMaxEventsInFlight);
    ASSERT_TRUE(WaitFor([&] { return window.Count(SE_MESSAGE_QUEUED, DPMT_SETTOOL) == 200; }));
}

TEST_F(EngineTest, SendingFollowsTheOrderTheDeliveryTableAndTheGuaranteedSwitch)
{
    DPM_RECT outside; // outside a session: refused
    EXPECT_FALSE(engine->SendMsg(&outside, 0));
    Join();
    DPM_CHAT chat;
    EXPECT_FALSE(engine->SendMsg(&chat, 0));
    DPM_RECT rect;
    rect.m_nType = DPMT_RECT;
    DPM_SETTOOL tool;
    ASSERT_TRUE(engine->SendMsg(&rect, 0));   // canvas: through the order
    ASSERT_TRUE(engine->SendMsg(&tool, 0));   // control: as the table says
    ASSERT_TRUE(engine->SendMsg(&rect, host->id)); // to one player: not ordered
    engine->m_bGuaranteed = TRUE;
    ASSERT_TRUE(engine->SendMsg(&tool, 0));
    engine->m_bOrdered = FALSE;
    ASSERT_TRUE(engine->SendMsg(&rect, 0)); // canvas messages are always delivered
    std::vector<DWORD> flags;
    for (const auto &sent : service->Sent())
        if (!sent.chat && sent.data.size() > 4 && (sent.data[4] == DPMT_RECT || sent.data[4] == DPMT_SETTOOL))
            flags.push_back(sent.flags);
    const DWORD ordered = DPSEND_GUARANTEED | DPSEND_ORDERED;
    EXPECT_EQ(flags, (std::vector<DWORD>{ordered, 0, DPSEND_GUARANTEED, DPSEND_GUARANTEED, DPSEND_GUARANTEED}));
    for (const auto &sent : service->Sent())
        EXPECT_NE(sent.data.size() > 4 ? sent.data[4] : 0, DPMT_CHAT);
    // The ordered one came back to the window at its place.
    ASSERT_TRUE(WaitFor([&] { return window.ownPlaced >= 2; })); // the announcement and the rectangle
}

TEST_F(EngineTest, ChatFromStrangersIsDroppedAndFromPlayersQueued)
{
    Join();
    service->InjectChat(4242, 0, "who am i");
    std::string line = "hello";
    DPCHAT chat{sizeof(DPCHAT), 0, line.data()};
    // The host is known once its record arrived; the stranger's line came
    // before it and would be there first.
    DPM_PLAYERJOIN record;
    record.m_player = CVPlayer("hana", host->id);
    HostSends(record);
    ASSERT_TRUE(WaitFor([&] { return window.Count(SE_MESSAGE_QUEUED) == 1; }));
    EXPECT_EQ(window.Count(SE_MESSAGE_QUEUED, DPMT_PLAYERJOIN), 1);
    state.AddPlayer(std::make_unique<CVPlayer>("hana", host->id)); // as the frame files it
    ASSERT_EQ(host->dp->SendChatMessage(host->id, 0, DPSEND_GUARANTEED, &chat), DP_OK);
    ASSERT_TRUE(WaitFor([&] { return window.Count(SE_MESSAGE_QUEUED, DPMT_CHAT) == 1; }));
    Sentinel();
    EXPECT_EQ(window.Count(SE_MESSAGE_QUEUED, DPMT_CHAT), 1);
}

TEST_F(EngineTest, ASecondSessionReusesTheWorkerAndTakesTheNewId)
{
    Join();
    const auto worker = engine->WorkerId();
    const DPID first = LocalId();
    ASSERT_TRUE(engine->CloseSession());
    EXPECT_FALSE(engine->m_bInSession);
    EXPECT_FALSE(engine->CloseSession());
    Join();
    EXPECT_EQ(engine->WorkerId(), worker);
    EXPECT_NE(LocalId(), first);
    EXPECT_TRUE(engine->m_bInSession);
}

TEST_F(EngineTest, HostingNamesTheSessionAndUpdatesItsDescription)
{
    host.reset();
    state.m_nMaxPlayerCount = 5;
    network.SetAddressForNew("10.0.0.20");
    ASSERT_TRUE(engine->CreateDirectPlay());
    ASSERT_EQ(engine->OpenSession(DPSPGUID_TCPIP, "10.0.0.20", 20, 3, TRUE), DP_OK);
    ASSERT_TRUE(engine->CreateLocalPlayer());
    EXPECT_TRUE(state.m_bIsHost);
    network.SetAddressForNew("10.0.0.21");
    host = std::make_unique<Participant>(network.Create(), "hana");
    ASSERT_EQ(host->Join("10.0.0.20"), DP_OK);
    network.SetAddressForNew("10.0.0.22");
    other = std::make_unique<Participant>(network.Create(), "rin");
    ASSERT_EQ(other->Join("10.0.0.20"), DP_OK);

    DPSESSIONDESC2 desc{};
    std::string name;
    ASSERT_TRUE(engine->QuerySessionDesc(desc, name));
    EXPECT_EQ(desc.dwMaxPlayers, 5u);
    EXPECT_EQ(desc.guidApplication, kSessionApplicationGuid);
    EXPECT_FALSE(name.empty());
    int maxPlayers = 2;
    ASSERT_TRUE(engine->UpdateSessionDesc(FALSE, maxPlayers));
    EXPECT_EQ(maxPlayers, 3);
    ASSERT_TRUE(engine->QuerySessionDesc(desc, name));
    EXPECT_EQ(desc.dwMaxPlayers, 3u);
    EXPECT_TRUE(desc.dwFlags & DPSESSION_JOINDISABLED);
}

TEST_F(EngineTest, CancelledSearchLeavesNoSessionObjects)
{
    engine->cancelSearch = true;
    ASSERT_TRUE(engine->CreateDirectPlay());
    EXPECT_EQ(engine->OpenSession(DPSPGUID_TCPIP, "10.0.0.7", 7, 3, FALSE), DPERR_USERCANCEL);
    EXPECT_EQ(engine->m_hrLast, DPERR_USERCANCEL);
    EXPECT_FALSE(engine->HasDirectPlay());
    EXPECT_FALSE(engine->m_bInSession);
    EXPECT_EQ(engine->OpenSession(DPSPGUID_TCPIP, "10.0.0.7", 7, 3, FALSE), DPERR_INVALIDOBJECT);
}

TEST_F(EngineTest, StoppingEndsTheWorker)
{
    engine->Stop(vplatform::Event::kInfinite); // never started: returns
    Join();
    engine->Stop(vplatform::Event::kInfinite);
    EXPECT_FALSE(engine->HasWorker());
    EXPECT_TRUE(engine->m_bInSession); // stopping the worker does not close the session
}
