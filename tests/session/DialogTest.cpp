// The connection and search dialogs offscreen: the remembered address, the
// host switch, the search time's range, and the search walking addresses.

#include "EngineFixture.h"
#include "netplay/EnetDirectPlay.h"
#include "support/Lane.h"
#include "netplay/Participant.h"

#include "session/ConnectionDlg.h"
#include "session/SessionDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace sessiontest;

namespace
{

class DialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        netplay::SetServiceFactory(&network);
        g_pAppState = &state;
    }
    void TearDown() override
    {
        netplay::SetServiceFactory(nullptr);
        g_pAppState = nullptr;
    }

    // A session "studio" hosted at `address`.
    std::unique_ptr<nptest::Participant> HostAt(const std::string &address)
    {
        network.SetAddressForNew(address);
        auto host = std::make_unique<nptest::Participant>(network.Create(), "hana");
        EXPECT_EQ(host->Initialize("10.0.0.1"), DP_OK);
        EXPECT_EQ(host->Host("studio", 10), DP_OK);
        return host;
    }

    // The engine's service object set to search `address`.
    void PrepareSearchAt(const std::string &address)
    {
        ASSERT_TRUE(engine.CreateDirectPlay());
        std::string block;
        ASSERT_EQ(engine.CreateAddress(DPSPGUID_TCPIP, address, block), DP_OK);
        CServiceRef directPlay = engine.AcquireDirectPlay();
        ASSERT_EQ(directPlay->InitializeConnection(block.data(), 0), DP_OK);
    }

    netplay::FakeNetwork network;
    CVAppState state;
    EventWindow window;
    TestEngine engine{&window};
};

QString Address(CVConnectionDlg &dialog)
{
    QStringList parts;
    for (int i = 0; i < 4; ++i)
        parts << dialog.m_wndAddress->Field(i)->text();
    return parts.join(QLatin1Char('.'));
}

} // namespace

TEST_F(DialogTest, ConnectionDialogShowsTheLastAddressAndSwitchesRoles)
{
    state.m_strLastIp = QStringLiteral("192.168.1.276"); // each number taken modulo 256
    CVConnectionDlg dialog(&engine);
    ASSERT_TRUE(dialog.Prepare());
    EXPECT_EQ(Address(dialog), QStringLiteral("192.168.1.20"));
    EXPECT_GE(dialog.m_wndConnections->count(), 1);
    EXPECT_EQ(dialog.m_wndSeconds->text(), QStringLiteral("3"));
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ｺﾈｸｼｮﾝ -CLIENT-"));
    EXPECT_TRUE(dialog.m_wndAddress->isVisibleTo(&dialog));

    dialog.m_wndHost->click();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ｺﾈｸｼｮﾝ -HOST-"));
    EXPECT_FALSE(dialog.m_wndAddress->isEnabled());
    dialog.m_wndHost->click();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ｺﾈｸｼｮﾝ -CLIENT-"));
    EXPECT_TRUE(dialog.m_wndAddress->isEnabled());

    struct Case {
        const char *text;
        bool valid;
    };
    for (const Case &c : {Case{"0", false}, Case{"1", true}, Case{"99", true}, Case{"100", false}, Case{"", false},
                          Case{"x", false}}) {
        dialog.m_wndSeconds->setText(QString::fromUtf8(c.text));
        QString error;
        EXPECT_EQ(dialog.ReadControls(&error) != FALSE, c.valid) << c.text;
        EXPECT_EQ(error.isEmpty(), c.valid) << c.text;
    }
}

TEST_F(DialogTest, SearchWalksTheAddressesAndOffersTheSessionFound)
{
    const auto host = HostAt("10.0.0.9");
    PrepareSearchAt("10.0.0.7"); // as OpenSession prepared it

    SearchSetup setup;
    setup.provider = DPSPGUID_TCPIP;
    setup.prefix = "10.0.0";
    setup.number = 6;
    setup.seconds = 3;
    CVSessionDlg dialog(&engine, setup);
    EXPECT_EQ(dialog.m_wndStatus->text(), QStringLiteral("Preparing for serching...."));
    EXPECT_FALSE(dialog.m_wndJoin->isEnabled());
    EXPECT_TRUE(dialog.IsSearchTimerRunning());
    EXPECT_TRUE(dialog.IsConnectTimerRunning());

    dialog.OnSearchTick(); // nothing at .7
    EXPECT_EQ(dialog.m_wndSessions->count(), 0);
    dialog.show();
    for (int number = 7; number <= 9; ++number) {
        dialog.OnConnectTick();
        EXPECT_EQ(dialog.Setup().number, number);
        EXPECT_EQ(dialog.m_wndStatus->text(), QStringLiteral("Searching at 10.0.0.%1").arg(number));
        dialog.OnSearchTick();
    }
    ASSERT_EQ(dialog.m_wndSessions->count(), 1);
    EXPECT_EQ(dialog.m_wndSessions->item(0)->text(), QStringLiteral("studio"));
    EXPECT_EQ(dialog.m_wndStatus->text(), QStringLiteral("Session Found at 10.0.0.9"));
    EXPECT_TRUE(dialog.m_wndJoin->isEnabled());
    EXPECT_EQ(dialog.focusWidget(), dialog.m_wndJoin); // Return joins
    EXPECT_TRUE(dialog.m_wndJoin->isDefault());
    EXPECT_FALSE(dialog.IsSearchTimerRunning());
    EXPECT_FALSE(dialog.IsConnectTimerRunning());
    dialog.m_wndJoin->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_NE(dialog.m_guidSelected, GUID_NULL);
}

TEST_F(DialogTest, SearchGoesNoFurtherThanTheLastAddress)
{
    ASSERT_TRUE(engine.CreateDirectPlay());
    SearchSetup setup;
    setup.provider = DPSPGUID_TCPIP;
    setup.prefix = "10.0.0";
    setup.number = 255;
    CVSessionDlg last(&engine, setup);
    last.OnConnectTick();
    EXPECT_EQ(last.Setup().number, 255);
    EXPECT_EQ(last.m_wndStatus->text(), QStringLiteral("Preparing for serching...."));
    EXPECT_TRUE(last.IsSearchTimerRunning()); // it keeps asking the last host
}

TEST_F(DialogTest, ASessionAtTheTypedAddressIsReportedThere)
{
    const auto host = HostAt("10.0.0.7");
    PrepareSearchAt("10.0.0.7");
    SearchSetup setup;
    setup.provider = DPSPGUID_TCPIP;
    setup.prefix = "10.0.0";
    setup.number = 6;
    CVSessionDlg dialog(&engine, setup);
    dialog.OnSearchTick(); // found before any connection tick
    EXPECT_EQ(dialog.m_wndStatus->text(), QStringLiteral("Session Found at 10.0.0.7"));
}

TEST(LanDialogTest, ASessionFromTheLocalListIsSearchedAtItsAddressAndJoined)
{
    netplay::SetServiceFactory(nullptr); // the network service itself, on loopback
    CVAppState state;
    g_pAppState = &state;
    const nptest::Lane lane = nptest::Lane::ForCurrentTest();
    const nptest::Lane nobody = nptest::Lane::ForCurrentTest(1);
    const QString where = QString::fromStdString(lane.hostText);
    netplay::ServiceOptions options;
    options.bindAddress = lane.bind;
    options.port = lane.port;
    nptest::Participant host(netplay::CreateEnetDirectPlay(options), "hana");
    ASSERT_EQ(host.Initialize(lane.bind), DP_OK);
    ASSERT_EQ(host.Host("atelier", 8), DP_OK);

    EventWindow window;
    TestEngine engine(&window);
    ASSERT_TRUE(engine.CreateDirectPlay());
    SearchSetup setup;
    setup.provider = DPSPGUID_TCPIP;
    setup.prefix = "10.9.9"; // typed somewhere else entirely
    setup.number = 0;
    CVSessionDlg dialog(&engine, setup);
    dialog.StartLanSearch({{lane.bind, lane.port}, {nobody.bind, nobody.port}});
    ASSERT_TRUE(WaitFor([&] { return dialog.m_wndLan->count() == 1; }, 5000));
    EXPECT_EQ(dialog.m_wndLan->item(0)->text(), QStringLiteral("atelier  %1  (1人)").arg(where));

    dialog.OnLanChosen(0);
    EXPECT_FALSE(dialog.IsConnectTimerRunning()); // no walk through other addresses
    EXPECT_EQ(dialog.m_wndStatus->text(), QStringLiteral("Searching at %1").arg(where));
    ASSERT_TRUE(WaitFor(
        [&] {
            dialog.OnSearchTick();
            return dialog.m_wndJoin->isEnabled();
        },
        5000));
    EXPECT_EQ(dialog.m_wndSessions->item(0)->text(), QStringLiteral("atelier"));
    dialog.m_wndJoin->click();
    EXPECT_NE(dialog.m_guidSelected, GUID_NULL);
    g_pAppState = nullptr;
}

TEST_F(DialogTest, AnInvitationSearchesItsAddressAloneAndJoinsWhatItFinds)
{
    const auto host = HostAt("10.0.0.7");
    PrepareSearchAt("10.0.0.7:47701"); // as OpenSession prepared it
    SearchSetup setup;
    setup.provider = DPSPGUID_TCPIP;
    setup.prefix = "10.0.0";
    setup.number = 6;
    setup.only = "10.0.0.7:47701";
    setup.joinAtOnce = true;
    CVSessionDlg dialog(&engine, setup);
    EXPECT_FALSE(dialog.IsConnectTimerRunning()); // no walk
    EXPECT_FALSE(dialog.IsLanSearchRunning());
    EXPECT_EQ(dialog.m_wndStatus->text(), QStringLiteral("Searching at 10.0.0.7:47701"));
    dialog.OnSearchTick();
    EXPECT_EQ(dialog.m_wndStatus->text(), QStringLiteral("Session Found at 10.0.0.7:47701"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted); // without the Join button
    EXPECT_NE(dialog.m_guidSelected, GUID_NULL);
}
