// Whether this program believes it hosts: only after its own session opened,
// never after an attempt that failed, whatever it was before.

#include "EngineFixture.h"
#include "netplay/Participant.h"

using namespace sessiontest;
using nptest::Participant;

namespace
{

class HostFlagTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        netplay::SetServiceFactory(&network);
        g_pAppState = &state;
        g_localPlayer = CVPlayer("mio");
    }

    void TearDown() override
    {
        engine.reset();
        squatter.reset();
        netplay::SetServiceFactory(nullptr);
        g_pAppState = nullptr;
        g_localPlayer = CVPlayer();
    }

    netplay::FakeNetwork network;
    CVAppState state;
    EventWindow window;
    std::unique_ptr<TestEngine> engine = std::make_unique<TestEngine>(&window);
    std::unique_ptr<Participant> squatter;
};

} // namespace

TEST_F(HostFlagTest, AFailedAttemptToHostLeavesTheProgramANonHost)
{
    enum class Fault { PortTaken, ConnectionFails };
    struct Case {
        Fault fault;
        BOOL hostBefore; // what an earlier session left behind
        HRESULT expected;
    };
    const Case cases[] = {
        {Fault::PortTaken, FALSE, DPERR_CANTCREATESESSION},
        {Fault::PortTaken, TRUE, DPERR_CANTCREATESESSION},
        {Fault::ConnectionFails, FALSE, DPERR_UNAVAILABLE},
        {Fault::ConnectionFails, TRUE, DPERR_UNAVAILABLE},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        // Each case on an address of its own, so no case finds another's session.
        const std::string address = "127.0.3." + std::to_string(++n);
        network.SetAddressForNew(address);
        squatter.reset();
        if (c.fault == Fault::PortTaken) {
            // Another program hosts at this computer's address already.
            squatter = std::make_unique<Participant>(network.Create(), "hana");
            ASSERT_EQ(squatter->Initialize(address), DP_OK);
            ASSERT_EQ(squatter->Host("studio", 10), DP_OK);
        }
        state.m_bIsHost = c.hostBefore;
        ASSERT_TRUE(engine->CreateDirectPlay());
        if (c.fault == Fault::ConnectionFails)
            network.Objects().back()->SetInitializeResult(DPERR_UNAVAILABLE);

        EXPECT_EQ(engine->OpenSession(DPSPGUID_TCPIP, address, n, 3, TRUE), c.expected);
        EXPECT_FALSE(state.m_bIsHost);
        EXPECT_FALSE(engine->m_bInSession);
        EXPECT_FALSE(engine->HasDirectPlay());
    }

    // Once the other program has gone, hosting at its address succeeds and
    // makes this one the host.
    squatter.reset();
    network.SetAddressForNew("127.0.3.2");
    ASSERT_TRUE(engine->CreateDirectPlay());
    ASSERT_EQ(engine->OpenSession(DPSPGUID_TCPIP, "127.0.3.2", 2, 3, TRUE), DP_OK);
    EXPECT_TRUE(state.m_bIsHost);
}
