// Stopping a worker that is slow to end: the request is never lost, and the
// next session still gets a worker of its own.

#include "EngineFixture.h"

using namespace sessiontest;

namespace
{

// A worker that does not look at the stop request until the test lets it,
// then says whether it found one, then works as usual.
class SlowEngine : public TestEngine
{
public:
    using TestEngine::TestEngine;
    ~SlowEngine() override
    {
        release.Set();
        Stop(vplatform::Event::kInfinite);
    }

    void RunLoop() override
    {
        Run run;
        run.stoppedOnEntry = m_evStop.Wait(0);
        entered.Set();
        release.Wait();
        run.stopSeen = m_evStop.Wait(0);
        {
            std::lock_guard lock(runsLock);
            runs.push_back(run);
        }
        looked.Set();
        CVDirectPlayThread::RunLoop();
    }

    struct Run {
        bool stoppedOnEntry = false;
        bool stopSeen = false;
    };
    std::vector<Run> Runs()
    {
        std::lock_guard lock(runsLock);
        return runs;
    }

    vplatform::Event entered{false, false};
    vplatform::Event release{true, false};
    vplatform::Event looked{false, false};

private:
    std::mutex runsLock;
    std::vector<Run> runs;
};

class WorkerStopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        netplay::SetServiceFactory(&network);
        g_pAppState = &state;
        g_localPlayer = CVPlayer("mio");
        network.SetAddressForNew("127.0.4.1");
    }

    void TearDown() override
    {
        engine.reset();
        netplay::SetServiceFactory(nullptr);
        g_pAppState = nullptr;
        g_localPlayer = CVPlayer();
    }

    // Hosts a session; its local player starts the worker.
    void Host()
    {
        ASSERT_TRUE(engine->CreateDirectPlay());
        ASSERT_EQ(engine->OpenSession(DPSPGUID_TCPIP, "127.0.4.1", 1, 3, TRUE), DP_OK);
        ASSERT_TRUE(engine->CreateLocalPlayer());
    }

    // Bounds only for a broken engine; a working one never waits them out.
    static constexpr unsigned kNeverMs = 10000;

    netplay::FakeNetwork network;
    CVAppState state;
    EventWindow window;
    std::unique_ptr<SlowEngine> engine = std::make_unique<SlowEngine>(&window);
};

} // namespace

TEST_F(WorkerStopTest, AStopThatRunsOutOfTimeIsStillSeenAndTheNextSessionGetsAFreshWorker)
{
    Host();
    ASSERT_TRUE(engine->entered.Wait(kNeverMs));

    // The worker is deaf to the request now, so the stop runs out of time.
    engine->Stop(20);
    EXPECT_TRUE(engine->HasWorker());

    engine->release.Set();
    ASSERT_TRUE(engine->looked.Wait(kNeverMs));
    ASSERT_EQ(engine->Runs().size(), 1u);
    EXPECT_TRUE(engine->Runs()[0].stopSeen);

    // A new session while the old worker may still be on its way out: the
    // session gets a worker that runs, not one stopped before it starts.
    ASSERT_TRUE(engine->CloseSession());
    Host();
    ASSERT_TRUE(engine->entered.Wait(kNeverMs)) << "no worker for the new session";
    ASSERT_TRUE(engine->looked.Wait(kNeverMs));
    const auto runs = engine->Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_FALSE(runs[1].stoppedOnEntry);
    EXPECT_FALSE(runs[1].stopSeen);

    // It answers an ordinary stop at once and in full.
    engine->Stop(vplatform::Event::kInfinite);
    EXPECT_FALSE(engine->HasWorker());
}
