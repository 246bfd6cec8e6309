// The in-process stand-in's own additions for the engine's unit tests: the
// faults they need to provoke and the log of what was sent. Its behaviour is
// tested beside the network service's in ServiceBehaviourTest.cpp.

#include "Participant.h"

#include "netplay/EnetDirectPlay.h"
#include "netplay/FakeDirectPlay.h"

#include <gtest/gtest.h>

using namespace nptest;

namespace
{

class FakeSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        network.SetAddressForNew("10.0.0.7");
        host = std::make_unique<Participant>(hostObject = network.Create(), "hana");
        network.SetAddressForNew("10.0.0.8");
        ASSERT_EQ(host->Initialize("10.0.0.1"), DP_OK);
        ASSERT_EQ(host->Host("studio", 3), DP_OK);
        a = std::make_unique<Participant>(aObject = network.Create(), "aki");
        b = std::make_unique<Participant>(network.Create(), "bun");
        ASSERT_EQ(a->Join("10.0.0.7"), DP_OK);
        ASSERT_EQ(b->Join("10.0.0.7"), DP_OK);
        for (Participant *p : {host.get(), a.get(), b.get()})
            p->Pump();
    }

    // Declared first and so destroyed last, after the participants that use its objects.
    netplay::FakeNetwork network;
    netplay::FakeDirectPlay *hostObject = nullptr;
    netplay::FakeDirectPlay *aObject = nullptr;
    std::unique_ptr<Participant> host, a, b;
};

} // namespace

TEST_F(FakeSessionTest, SendsAreLoggedWithTheirFlagsAndResults)
{
    std::string only = "just bun";
    ASSERT_EQ(host->dp->Send(host->id, b->id, DPSEND_GUARANTEED, only.data(), only.size()), DP_OK);
    EXPECT_EQ(host->dp->Send(host->id, 0x7777, 0, only.data(), only.size()), DPERR_INVALIDPLAYER);
    std::string line = "hi";
    DPCHAT chat{sizeof(DPCHAT), 0, line.data()};
    ASSERT_EQ(host->dp->SendChatMessage(host->id, 0, 0, &chat), DP_OK);
    const auto sent = hostObject->Sent();
    // The refused send is logged too, between the two that succeeded, so entries follow the order
    // of the calls.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].flags, DPSEND_GUARANTEED);
    EXPECT_EQ(sent[0].to, b->id);
    EXPECT_EQ(sent[0].data, only);
    EXPECT_EQ(sent[1].result, DPERR_INVALIDPLAYER);
    EXPECT_TRUE(sent[2].chat);
    EXPECT_EQ(sent[2].data, line);
}

TEST_F(FakeSessionTest, InjectedFaults)
{
    // Buffer too small, twice, although the buffer would do.
    std::string m(200, 'm');
    a->Pump();
    const int before = a->bufferRegrowths;
    aObject->FailReceivesBufferTooSmall(2);
    ASSERT_EQ(b->dp->Send(b->id, a->id, 0, m.data(), m.size()), DP_OK);
    a->Pump();
    // Each forced failure costs one regrowth, and the message must still arrive exactly once: a
    // failed receive may not consume it.
    EXPECT_EQ(a->bufferRegrowths - before, 2);
    EXPECT_EQ(a->Count([&](const Received &r) { return r.data == m; }), 1u);

    // Refused sends reach nobody and are reported.
    aObject->RefuseSends(DPERR_BUSY);
    EXPECT_EQ(a->dp->Send(a->id, 0, 0, m.data(), m.size()), DPERR_BUSY);
    std::string line = "x";
    DPCHAT chat{sizeof(DPCHAT), 0, line.data()};
    EXPECT_EQ(a->dp->SendChatMessage(a->id, 0, DPSEND_GUARANTEED, &chat), DPERR_BUSY);
    // The refusal stays in force for data and chat alike until DP_OK lifts it.
    aObject->RefuseSends(DP_OK);
    b->Pump();
    EXPECT_EQ(b->Count([](const Received &r) { return r.data == "x" || r.data.size() == 200; }), 0u);

    // Messages as if a peer sent them, of any shape.
    aObject->InjectMessage(b->id, a->id, "abc", 3);
    aObject->InjectChat(0x4242, 0, "from a stranger");
    aObject->InjectPlayerCreated(0x4243, "newcomer", DPPLAYER_SESSIONHOST);
    a->Pump();
    EXPECT_EQ(a->Count([&](const Received &r) { return r.from == b->id && r.data == "abc"; }), 1u);
    EXPECT_EQ(a->Count([](const Received &r) { return r.sysType == DPSYS_CHAT && r.subject == 0x4242; }), 1u);
    EXPECT_EQ(a->CountSystem(DPSYS_CREATEPLAYERORGROUP, 0x4243), 1u);

    // A lost session: the message, then every send fails.
    aObject->LoseSession();
    a->Pump();
    EXPECT_EQ(a->CountSystem(DPSYS_SESSIONLOST, 0), 1u);
    EXPECT_EQ(a->dp->Send(a->id, 0, 0, m.data(), m.size()), DPERR_SESSIONLOST);
    host->Pump();
    b->Pump();
    EXPECT_EQ(host->CountSystem(DPSYS_DESTROYPLAYERORGROUP, a->id), 1u);
    EXPECT_EQ(b->CountSystem(DPSYS_DESTROYPLAYERORGROUP, a->id), 1u);

    // The host leaving ends the session for the rest.
    hostObject->Close();
    b->Pump();
    EXPECT_EQ(b->CountSystem(DPSYS_SESSIONLOST, 0), 1u);

    // A failing connection.
    Participant c(network.Create(), "chika");
    static_cast<netplay::FakeDirectPlay *>(c.dp)->SetInitializeResult(DPERR_CONNECTING);
    EXPECT_EQ(c.Initialize("10.0.0.7"), DPERR_CONNECTING);
}

TEST(ServiceFactory, HandsOutTheInstalledFactorysObjects)
{
    netplay::FakeNetwork network;
    netplay::SetServiceFactory(&network);
    IDirectPlay4A *dp = nullptr;
    ASSERT_EQ(DirectPlayCreate(&dp), DP_OK);
    EXPECT_EQ(network.Objects().size(), 1u);
    dp->Release();
    EXPECT_EQ(network.Objects().size(), 0u);
    // The installed factory is global and this network is local, so it has to be taken out before
    // the test returns. The network's count staying at 0 below shows that the next object comes
    // from elsewhere.
    netplay::SetServiceFactory(nullptr);
    ASSERT_EQ(DirectPlayCreate(&dp), DP_OK);
    EXPECT_EQ(network.Objects().size(), 0u);
    dp->Release();
    IDirectPlayLobby3A *lobby = nullptr;
    ASSERT_EQ(DirectPlayLobbyCreate(&lobby), DP_OK);
    lobby->Release();
}
