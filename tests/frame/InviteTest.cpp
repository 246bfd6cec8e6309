// The frame and people outside the local network: hosting asks the router
// (a test router on loopback) and shows what it says, Copy address and Copy
// invite use the outside address while the port is forwarded, and an invite
// link asks before it joins, or is refused whole.

#include "FrameFixture.h"
#include "app/HostAddress.h"
#include "netplay/Factory.h"
#include "netplay/FakeDirectPlay.h"
#include "netplay/Participant.h"
#include "portmap/FakeRouters.h"
#include "resources/Resource.h"
#include "session/EngineFixture.h"
#include "settings/AppState.h"
#include "support/Lane.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTimer>

namespace
{

// Runs the main frame on an in-memory network, with a fake router where a test needs one, and
// reads the results back from the status label, the clipboard and the recorded questions and
// reports. The fixture puts the network in place around the life of the frame and swaps the
// frame's and the application's prompts for lists, so no test waits for a person. A hosting test
// calls PointRouterAt before Host, because opening the session is what starts the talk with the
// router. The link test plays the other side itself with a Participant that hosts at the address
// the links name.
class InviteTest : public FrameTest
{
protected:
    void SetUp() override
    {
        // The factory is set before the base SetUp, so whatever the frame creates from its start
        // on comes from m_network.
        netplay::SetServiceFactory(&m_network);
        FrameTest::SetUp();
        m_app->m_state.m_bCheckDirectX = FALSE;
        // The host address library of the build, for the address without a router.
        m_app->m_state.m_strModuleDir = QStringLiteral(PALVANE_PROGRAM_DIR "/");
        // The answer is read when the question is asked, so a test can change m_answer between two
        // links.
        m_frame->m_confirm = [this](const QString &question) {
            m_questions << question;
            return m_answer;
        };
        m_app->m_report = [this](const QString &text) { m_reports << text; };
    }
    void TearDown() override
    {
        // The base goes first, so the frame finishes while the factory still points at m_network;
        // clearing it afterwards leaves no pointer to a member that dies with this fixture.
        FrameTest::TearDown();
        netplay::SetServiceFactory(nullptr);
    }

    // The router the frame asks: `ssdpTarget` for UPnP, and NAT-PMP at
    // an address where nothing answers.
    void PointRouterAt(const std::string &ssdpTarget)
    {
        const nptest::Lane nobody = nptest::Lane::ForCurrentTest(9);
        m_frame->m_portMapOptions.ssdpTarget = ssdpTarget;
        m_frame->m_portMapOptions.natPmpGateway = nobody.bind;
        // A search without an answer ends soon this way, well inside the 8000 ms the tests wait
        // for the label.
        m_frame->m_portMapOptions.answerWaitMs = 300;
    }

    void Host()
    {
        // The address applies to services made later, so it has to be set before CreateDirectPlay.
        m_network.SetAddressForNew("10.0.0.20");
        CVDirectPlayThread *engine = m_frame->m_pEngine;
        ASSERT_TRUE(engine->CreateDirectPlay());
        ASSERT_EQ(engine->OpenSession(DPSPGUID_TCPIP, "10.0.0.20", 20, 3, TRUE), DP_OK);
        // A failed ASSERT returns from Host alone; the test that called it goes on, and fails
        // again at its wait for the label.
        ASSERT_TRUE(m_frame->OnSessionOpened());
    }

    // isVisibleTo asks whether the label would show if the frame did, so the answer does not
    // depend on the frame being on screen. A hidden label reads as empty text.
    QString Outside() const { return m_frame->m_wndOutside->isVisibleTo(m_frame) ? m_frame->m_wndOutside->text() : QString(); }

    QString Copied(UINT command)
    {
        // The marker shows up in the result if the command copies nothing; otherwise text from an
        // earlier copy could pass for a new one.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        m_frame->Action(command)->trigger();
        return QGuiApplication::clipboard()->text();
    }

    netplay::FakeNetwork m_network;
    QStringList m_questions;
    QStringList m_reports;
    bool m_answer = true;
};

} // namespace

TEST_F(InviteTest, HostingShowsTheOutsideAddressWhichBothCopiesUseUntilTheSessionEnds)
{
    const nptest::Lane lane = nptest::Lane::ForCurrentTest();
    portmaptest::FakeIgd router(lane.bind, "203.0.113.7");
    PointRouterAt(router.SsdpTarget());
    const QString local = LoadHostAddress(m_app->m_state.m_strModuleDir);
    ASSERT_FALSE(local.isEmpty());
    // No session is open yet, so the invite carries the local address.
    EXPECT_EQ(Copied(ID_COPY_INVITE), QStringLiteral("palvane://%1:47701").arg(local));
    EXPECT_TRUE(Outside().isEmpty());

    Host();
    // The router answers some time after OnSessionOpened returns, so the test waits for the
    // beginning of the text and then compares the whole.
    ASSERT_TRUE(sessiontest::WaitFor([&] { return Outside().startsWith(QStringLiteral("Outside address")); }, 8000))
        << Outside().toStdString();
    EXPECT_EQ(Outside(), QStringLiteral("Outside address 203.0.113.7:47701 (the router forwards UDP port 47701 by UPnP)"));
    EXPECT_EQ(Copied(ID_COPY_INVITE), QStringLiteral("palvane://203.0.113.7:47701"));
    EXPECT_EQ(MessageText(), QStringLiteral("Invite link copied:\npalvane://203.0.113.7:47701"));
    // Copy address leaves out the port that the invite carries.
    EXPECT_EQ(Copied(ID_COPY_IP), QStringLiteral("203.0.113.7"));

    m_frame->OnDisconnect();
    EXPECT_TRUE(Outside().isEmpty());
    // The label is cleared at once, but the request to the router goes out on its own time and is
    // waited for.
    EXPECT_TRUE(sessiontest::WaitFor([&] { return router.Count("DeletePortMapping") == 1; }, 8000));
    EXPECT_EQ(Copied(ID_COPY_IP), local);
}

TEST_F(InviteTest, WithoutARouterTheStatusBarSaysSoAndTheSessionGoesOn)
{
    const nptest::Lane nobody = nptest::Lane::ForCurrentTest();
    // No fake router is started in this test, so the search on port 1900 runs into its time limit.
    PointRouterAt(nobody.bind + ":1900");
    Host();
    ASSERT_TRUE(sessiontest::WaitFor([&] { return Outside().startsWith(QStringLiteral("No router")); }, 8000))
        << Outside().toStdString();
    EXPECT_TRUE(m_frame->m_pEngine->m_bInSession);
    EXPECT_EQ(Copied(ID_COPY_INVITE), QStringLiteral("palvane://%1:47701").arg(LoadHostAddress(m_app->m_state.m_strModuleDir)));
}

TEST_F(InviteTest, ALinkIsJoinedOnlyAfterTheQuestionAndABadOneIsRefusedWhole)
{
    // The host's service takes the address that the good links below name.
    m_network.SetAddressForNew("10.0.0.7");
    nptest::Participant host(m_network.Create(), "hana");
    ASSERT_EQ(host.Initialize("10.0.0.1"), DP_OK);
    ASSERT_EQ(host.Host("studio", 10), DP_OK);

    // One link with a path after the port, one with a port above 65535, and one without the
    // scheme.
    for (const char *bad : {"palvane://10.0.0.7:47701/room", "palvane://10.0.0.7:99999", "studio"}) {
        EXPECT_FALSE(m_app->OpenInviteLink(QString::fromUtf8(bad)));
        ASSERT_EQ(m_reports.size(), 1) << bad;
        // Taking the report out leaves the list empty, so the next link again has to make exactly
        // one.
        EXPECT_TRUE(m_reports.takeFirst().startsWith(QStringLiteral("This invite link cannot be used:\n%1\n\n")
                                                         .arg(QString::fromUtf8(bad))));
    }
    EXPECT_TRUE(m_questions.isEmpty()); // a bad link asks nothing

    m_answer = false;
    EXPECT_FALSE(m_app->OpenInviteLink(QStringLiteral("palvane://10.0.0.7")));
    // The link named no port; the question shows that 47701 was filled in.
    EXPECT_EQ(m_questions, QStringList{QStringLiteral("Join the session at 10.0.0.7:47701?")});
    EXPECT_FALSE(m_frame->m_pEngine->m_bInSession);

    // The search dialog of the connection, asking 10.0.0.7 alone, joins what
    // it finds without its Join button.
    m_answer = true;
    // OpenInviteLink runs a modal dialog and returns after it closes. If the join never happened
    // the test would hang, so after ten seconds the timer closes the dialog and the checks below
    // fail instead.
    QTimer failSafe;
    failSafe.setSingleShot(true);
    QObject::connect(&failSafe, &QTimer::timeout, [] {
        if (QWidget *dialog = QApplication::activeModalWidget())
            dialog->close();
    });
    failSafe.start(10000);
    EXPECT_TRUE(m_app->OpenInviteLink(QStringLiteral("palvane://10.0.0.7:47701")));
    EXPECT_TRUE(m_frame->m_pEngine->m_bInSession);
    EXPECT_FALSE(g_pAppState->m_bIsHost);
    EXPECT_EQ(MessageText(), QStringLiteral("You Logged on"));
    EXPECT_TRUE(m_reports.isEmpty());

    // A second link while in the session is not followed.
    EXPECT_FALSE(m_app->OpenInviteLink(QStringLiteral("palvane://10.0.0.8")));
    EXPECT_EQ(m_questions.size(), 2);
}
