// The connection and search dialogs offscreen: the remembered address, the
// host switch, the search time's range, and the search walking addresses.

#include "EngineFixture.h"
#include "netplay/EnetDirectPlay.h"
#include "support/Lane.h"
#include "netplay/Participant.h"

#include "session/ConnectionDlg.h"
#include "session/PasswordDlg.h"
#include "session/SessionDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace sessiontest;

namespace
{

// Each test gets its own simulated network, application state, event window and engine, so
// sessions hosted in one test cannot turn up in another. The helpers split a search's two sides:
// HostAt puts a session on the network, PrepareSearchAt points the engine at an address.
class DialogTest : public ::testing::Test
{
protected:
    // The fixture's members are built before SetUp runs, so both globals can take their addresses
    // here.
    void SetUp() override
    {
        netplay::SetServiceFactory(&network);
        g_pAppState = &state;
    }
    // This runs before the members are destroyed, so neither global is left pointing into a
    // fixture that is gone.
    void TearDown() override
    {
        netplay::SetServiceFactory(nullptr);
        g_pAppState = nullptr;
    }

    // A session "studio" hosted at `address`.
    std::unique_ptr<nptest::Participant> HostAt(const std::string &address)
    {
        // The address goes to the service made next, so it must be set before Create(). Searches
        // find the host under this address, not under the one given to Initialize below.
        network.SetAddressForNew(address);
        auto host = std::make_unique<nptest::Participant>(network.Create(), "hana");
        EXPECT_EQ(host->Initialize("10.0.0.1"), DP_OK);
        EXPECT_EQ(host->Host("studio", 10), DP_OK);
        // The caller owns the host and keeps it in a local for as long as the test searches.
        return host;
    }

    // The engine's service object set to search `address`.
    void PrepareSearchAt(const std::string &address)
    {
        // A failed ASSERT leaves just this helper; the failure is recorded, but the calling test
        // carries on.
        ASSERT_TRUE(engine.CreateDirectPlay());
        std::string block;
        ASSERT_EQ(engine.CreateAddress(DPSPGUID_TCPIP, address, block), DP_OK);
        CServiceRef directPlay = engine.AcquireDirectPlay();
        ASSERT_EQ(directPlay->InitializeConnection(block.data(), 0), DP_OK);
    }

    netplay::FakeNetwork network;
    CVAppState state;
    EventWindow window;
    // The engine is given the window's address, so the window is declared first. Destruction runs
    // the other way round, and the engine goes before the window, the state and the network.
    TestEngine engine{&window};
};

// An engine whose search picks the session at its address and answers the
// password question with `password`.
class PasswordSearchEngine : public TestEngine
{
public:
    PasswordSearchEngine(QObject *window, std::string password) : TestEngine(window), m_password(std::move(password))
    {
    }

protected:
    // Stands in for the search dialog, so OpenSession can run without a user. It asks one address
    // once and reports success by whether `instance` was filled in.
    BOOL RunSessionSearch(const SearchSetup &setup, GUID &instance, QWidget *) override
    {
        std::string address;
        CreateAddress(setup.provider, setup.prefix + "." + std::to_string(setup.number + 1), address);
        RecreateDirectPlay();
        // Taken after the recreation, so the reference is to the new service and not to the one it
        // replaced.
        CServiceRef directPlay = AcquireDirectPlay();
        if (!directPlay || directPlay->InitializeConnection(address.data(), 0) != DP_OK)
            return FALSE;
        DPSESSIONDESC2 desc{};
        // DirectPlay structures carry their own size, which the caller fills in before passing
        // them.
        desc.dwSize = sizeof(desc);
        desc.guidApplication = kSessionApplicationGuid;
        directPlay->EnumSessions(
            &desc, 0,
            [](const DPSESSIONDESC2 *found, DWORD *, DWORD flags, void *context) -> BOOL {
                // The callback is also called when the wait runs out, flagged DPESC_TIMEDOUT and
                // without a session; `instance` then stays as it was.
                if ((flags & DPESC_TIMEDOUT) == 0 && found != nullptr)
                    *static_cast<GUID *>(context) = found->guidInstance;
                // FALSE ends the enumeration after the first call, so the first session reported
                // is the one picked.
                return FALSE;
            },
            &instance, DPENUMSESSIONS_ALL);
        m_strJoinPassword = m_password;
        // The GUID alone decides the result, so `instance` has to come in as GUID_NULL for a
        // search without an answer to return FALSE.
        return instance != GUID_NULL;
    }

private:
    std::string m_password;
};

// Joins the four fields as they are shown, without checking them; an empty field would leave two
// dots together, as in "192..1.20".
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
    // 276 - 256 = 20: a number too large wraps round and is not cut to 255. The other three are
    // below 256 and stay as they were.
    EXPECT_EQ(Address(dialog), QStringLiteral("192.168.1.20"));
    EXPECT_GE(dialog.m_wndConnections->count(), 1);
    EXPECT_EQ(dialog.m_wndSeconds->text(), QStringLiteral("3"));
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ｺﾈｸｼｮﾝ -CLIENT-"));
    // Visibility is asked relative to the dialog, so the answer does not depend on the window
    // really being on a screen.
    EXPECT_TRUE(dialog.m_wndAddress->isVisibleTo(&dialog));

    // The box toggles: the first click makes a host, whose address field is disabled, and the
    // second brings the client and its field back.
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
    // 1 and 99 are the accepted ends, 0 and 100 their nearest neighbours outside; empty and
    // non-numeric text are refused too.
    for (const Case &c : {Case{"0", false}, Case{"1", true}, Case{"99", true}, Case{"100", false}, Case{"", false},
                          Case{"x", false}}) {
        dialog.m_wndSeconds->setText(QString::fromUtf8(c.text));
        QString error;
        EXPECT_EQ(dialog.ReadControls(&error) != FALSE, c.valid) << c.text;
        // A message comes exactly with a refusal. `error` is new in each pass, so one case's
        // message cannot count for the next.
        EXPECT_EQ(error.isEmpty(), c.valid) << c.text;
    }
}

TEST_F(DialogTest, SearchWalksTheAddressesAndOffersTheSessionFound)
{
    // The host sits two addresses beyond the first one searched, so the walk must pass .7 and .8
    // before it finds anything.
    const auto host = HostAt("10.0.0.9");
    PrepareSearchAt("10.0.0.7"); // as OpenSession prepared it

    SearchSetup setup;
    setup.provider = DPSPGUID_TCPIP;
    setup.prefix = "10.0.0";
    // One below the first address: the first connect tick raises 6 to 7 and searches 10.0.0.7.
    setup.number = 6;
    setup.seconds = 3;
    CVSessionDlg dialog(&engine, setup);
    EXPECT_EQ(dialog.m_wndStatus->text(), QStringLiteral("Preparing for serching...."));
    EXPECT_FALSE(dialog.m_wndJoin->isEnabled());
    // The search timer asks the current address again, the connect timer moves on to the next. The
    // test calls both tick handlers itself instead of waiting for the timers.
    EXPECT_TRUE(dialog.IsSearchTimerRunning());
    EXPECT_TRUE(dialog.IsConnectTimerRunning());

    dialog.OnSearchTick(); // nothing at .7
    EXPECT_EQ(dialog.m_wndSessions->count(), 0);
    dialog.show();
    // The first step lands on .7, which was already asked above; .8 is empty as well, and .9
    // answers in the third pass.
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
    // No address is prepared, since this test makes no search tick and looks at the connect tick
    // alone.
    ASSERT_TRUE(engine.CreateDirectPlay());
    SearchSetup setup;
    setup.provider = DPSPGUID_TCPIP;
    setup.prefix = "10.0.0";
    setup.number = 255;
    CVSessionDlg last(&engine, setup);
    // The step after 255 would be 256, which no IPv4 number can hold, so the tick changes neither
    // the number nor the status.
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
    // The number is still 6 here, so the dialog has to report number + 1, the address really
    // asked.
    EXPECT_EQ(dialog.m_wndStatus->text(), QStringLiteral("Session Found at 10.0.0.7"));
}

// Not on the fixture, which would install the simulated network; the application state is
// therefore set and cleared by hand.
TEST(LanDialogTest, ASessionFromTheLocalListIsSearchedAtItsAddressAndJoined)
{
    netplay::SetServiceFactory(nullptr); // the network service itself, on loopback
    CVAppState state;
    g_pAppState = &state;
    const nptest::Lane lane = nptest::Lane::ForCurrentTest();
    // A second lane on which this test hosts nothing, so one of the two addresses asked below has
    // no session to report.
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
    // Nothing is hosted under this prefix, so a session can be found only by way of the local
    // list.
    setup.prefix = "10.9.9"; // typed somewhere else entirely
    setup.number = 0;
    CVSessionDlg dialog(&engine, setup);
    dialog.StartLanSearch({{lane.bind, lane.port}, {nobody.bind, nobody.port}});
    ASSERT_TRUE(WaitFor([&] { return dialog.m_wndLan->count() == 1; }, 5000));
    // The row gives the session's name, its address and the number of people, here the host alone.
    EXPECT_EQ(dialog.m_wndLan->item(0)->text(), QStringLiteral("atelier  %1  (1人)").arg(where));

    dialog.OnLanChosen(0);
    EXPECT_FALSE(dialog.IsConnectTimerRunning()); // no walk through other addresses
    EXPECT_EQ(dialog.m_wndStatus->text(), QStringLiteral("Searching at %1").arg(where));
    ASSERT_TRUE(WaitFor(
        [&] {
            // Answers over real sockets take time, so the condition itself repeats the search tick
            // until Join is enabled or five seconds have passed.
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
    // No connect tick will move this search, so the address prepared here is the one asked, and it
    // must agree with setup.only.
    PrepareSearchAt("10.0.0.7:47701"); // as OpenSession prepared it
    SearchSetup setup;
    setup.provider = DPSPGUID_TCPIP;
    setup.prefix = "10.0.0";
    setup.number = 6;
    // A full address, port included. It takes the place of prefix and number and turns off both
    // the walk and the local search.
    setup.only = "10.0.0.7:47701";
    setup.joinAtOnce = true;
    CVSessionDlg dialog(&engine, setup);
    EXPECT_FALSE(dialog.IsConnectTimerRunning()); // no walk
    EXPECT_FALSE(dialog.IsLanSearchRunning());
    EXPECT_EQ(dialog.m_wndStatus->text(), QStringLiteral("Searching at 10.0.0.7:47701"));
    // One tick does it all: it finds the session, selects it and, because of joinAtOnce, accepts
    // the dialog.
    dialog.OnSearchTick();
    EXPECT_EQ(dialog.m_wndStatus->text(), QStringLiteral("Session Found at 10.0.0.7:47701"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted); // without the Join button
    EXPECT_NE(dialog.m_guidSelected, GUID_NULL);
}

TEST_F(DialogTest, TheHostsPasswordSitsBelowTheHostBoxAndOpensTheSessionWithIt)
{
    QTemporaryDir folder;
    // QTemporaryDir::path() has no slash at its end, so one is added. The password is kept before
    // the dialog exists, so that there is something to show.
    state.Load(folder.path() + QLatin1Char('/'), QStringLiteral("Vok3"));
    ASSERT_TRUE(state.RememberPassword(QStringLiteral("kept-one"), true));
    CVConnectionDlg dialog(&engine);
    ASSERT_TRUE(dialog.Prepare());
    dialog.show();
    // A client sees none; a host sees it, hidden as it is typed, with what was kept.
    EXPECT_FALSE(dialog.m_wndPassword->isVisibleTo(&dialog));
    dialog.m_wndHost->click();
    ASSERT_TRUE(dialog.m_wndPassword->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.m_wndPassword->isEnabled());
    // y + height - 1 is the box's last pixel row: at y 100 and height 20 that is 119, so the
    // password field must start at 120 or lower.
    EXPECT_GT(dialog.m_wndPassword->y(), dialog.m_wndHost->y() + dialog.m_wndHost->height() - 1);
    EXPECT_LE(dialog.m_wndPassword->geometry().bottom(), dialog.height());
    EXPECT_EQ(dialog.m_wndPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.m_wndPassword->text(), QStringLiteral("kept-one"));
    EXPECT_TRUE(dialog.m_wndRemember->isChecked());

    dialog.m_wndPassword->setText(QStringLiteral("tulip"));
    // Unticking must also drop what was kept before: after accept() neither "kept-one" nor "tulip"
    // may be remembered.
    dialog.m_wndRemember->setChecked(false);
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(engine.SessionPassword(), "tulip");
    EXPECT_TRUE(state.RememberedPassword().isEmpty()) << "not kept unless asked";
    DPSESSIONDESC2 desc{};
    std::string name;
    // Reads back the session that accept() opened, to see that the password reached it and not
    // just the engine.
    ASSERT_TRUE(engine.QuerySessionDesc(desc, name));
    EXPECT_NE(desc.dwFlags & DPSESSION_PASSWORDREQUIRED, 0u);
    EXPECT_EQ(desc.lpszPasswordA, nullptr); // never handed out
    engine.CloseSession();
}

TEST_F(DialogTest, ASessionWithAPasswordShowsALockAndJoiningAsksForIt)
{
    // Hosted by hand because HostAt takes no password.
    network.SetAddressForNew("10.0.0.7");
    nptest::Participant host(network.Create(), "hana");
    ASSERT_EQ(host.Initialize("10.0.0.1"), DP_OK);
    ASSERT_EQ(host.Host("studio", 10, 0, "tulip"), DP_OK);
    const auto open = HostAt("10.0.0.8");
    PrepareSearchAt("10.0.0.7");
    SearchSetup setup;
    setup.provider = DPSPGUID_TCPIP;
    setup.prefix = "10.0.0";
    setup.number = 6;
    CVSessionDlg dialog(&engine, setup);
    dialog.show();
    dialog.OnSearchTick();
    ASSERT_EQ(dialog.m_wndSessions->count(), 1);
    EXPECT_TRUE(dialog.NeedsPassword(0));
    EXPECT_FALSE(dialog.m_wndSessions->item(0)->icon().isNull());

    QStringList asked;
    // An empty optional means cancelled, which differs from an empty password. The lambda below
    // captures it by reference, so assigning it later changes the next reply.
    std::optional<QString> answer; // first: the user cancels
    // Replaces the password dialog, which would otherwise wait for a user, and notes the session
    // name it was asked about.
    dialog.m_askPassword = [&](const QString &name) {
        asked << name;
        return answer;
    };
    dialog.OnJoin();
    EXPECT_EQ(asked, QStringList{QStringLiteral("studio")});
    EXPECT_NE(dialog.result(), QDialog::Accepted) << "cancelled: the session stays on offer";
    answer = QStringLiteral("tulip");
    dialog.OnJoin();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_strPassword, QStringLiteral("tulip"));

    // The session without a password: no lock, no question.
    dialog.m_wndSessions->clear();
    // The same dialog is used again: its list was emptied so that the count covers this search
    // alone, and the engine now points at the open session.
    PrepareSearchAt("10.0.0.8");
    dialog.OnSearchTick();
    ASSERT_EQ(dialog.m_wndSessions->count(), 1);
    EXPECT_FALSE(dialog.NeedsPassword(0));
    EXPECT_TRUE(dialog.m_wndSessions->item(0)->icon().isNull());
    asked.clear();
    dialog.OnJoin();
    EXPECT_TRUE(asked.isEmpty());
    // result() is still Accepted from the earlier join and would prove nothing; the empty password
    // shows that "tulip" was not carried over.
    EXPECT_TRUE(dialog.m_strPassword.isEmpty());
}

TEST_F(DialogTest, TheQuestionHidesWhatIsTyped)
{
    CVPasswordDlg question(QStringLiteral("studio"));
    EXPECT_EQ(question.m_wndPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(question.findChild<QLabel *>(QStringLiteral("Question"))->text().contains(QStringLiteral("studio")));
    // Sent as key presses, not with setText, so the text takes the way a user's typing does.
    QTest::keyClicks(question.m_wndPassword, QStringLiteral("tulip"));
    EXPECT_EQ(question.Password(), QStringLiteral("tulip"));
}

// Joining through the engine: the password given to the search reaches the
// session; a wrong one comes back as the refusal the frame words.
TEST_F(DialogTest, TheEngineJoinsWithThePasswordTheSearchAskedFor)
{
    network.SetAddressForNew("10.0.0.7");
    nptest::Participant host(network.Create(), "hana");
    ASSERT_EQ(host.Initialize("10.0.0.1"), DP_OK);
    ASSERT_EQ(host.Host("studio", 10, 0, "tulip"), DP_OK);
    // "tulip!" begins with the right password and "" is the start of every password, so a
    // comparison of beginnings alone would let one of them in.
    for (const auto &[given, expected] : {std::pair<const char *, HRESULT>{"tulip!", DPERR_INVALIDPASSWORD},
                                          std::pair<const char *, HRESULT>{"", DPERR_INVALIDPASSWORD},
                                          std::pair<const char *, HRESULT>{"tulip", DP_OK}}) {
        // A new engine for each password, so a refused attempt leaves nothing behind for the next.
        PasswordSearchEngine joiner(&window, given);
        ASSERT_TRUE(joiner.CreateDirectPlay());
        EXPECT_EQ(joiner.OpenSession(DPSPGUID_TCPIP, "10.0.0.7", 7, 1, FALSE), expected) << given;
        // Holds after refusals as well as after the successful join.
        EXPECT_TRUE(joiner.m_strJoinPassword.empty()) << "kept no longer than needed";
        joiner.CloseSession();
    }
}
