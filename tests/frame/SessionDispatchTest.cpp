// The frame's handling of session events: queued messages dispatched by
// type and freed, players arriving and leaving, the session lost, and the
// control messages other participants send.

#include "FrameFixture.h"

#include "netplay/DPlay.h"
#include "protocol/DrawMessages.h"
#include "protocol/MessageQueue.h"
#include "protocol/Messages.h"
#include "settings/AppState.h"

#include <QGuiApplication>
#include <QScreen>

namespace
{

// Feeds the frame the messages and session events a network would bring, without opening a
// session, and checks the canvas, the player list, the window, the message text and the menu
// actions. Messages go through Deliver under a sender's id, kPeer unless a test names another;
// events go straight to OnSessionEvent. The player list and the local player are globals that the
// frame changes, so the tests read them directly. Steps inside a test build on each other: a later
// one often relies on the record or name an earlier one left.
constexpr DPID kPeer = 0x4711;

class SessionDispatchTest : public FrameTest
{
protected:
    // Messages are made with new and handed over here; a test must not delete one or use it again
    // afterwards.
    void Deliver(DPM_MESSAGE *message, DPID from = kPeer) { FrameTest::Deliver(message, from); }

    // The record claims the id 999 while Deliver sends it from kPeer, so a test can tell which of
    // the two the frame files it under.
    static DPM_PLAYERJOIN *Join(const char *name, COLORREF secondary)
    {
        auto *join = new DPM_PLAYERJOIN;
        join->m_player = CVPlayer(name, 999); // the id inside the record is not trusted
        join->m_player.m_pen.m_crSecondary = secondary;
        return join;
    }
};

} // namespace

TEST_F(SessionDispatchTest, DrawingMessagesReplayInOrder)
{
    Deliver(Join("hana", RGB(1, 2, 3)));
    // Rectangle i runs from x = i * 10 to i * 10 + 5, with a gap before the next. For i = 3 that
    // is 30 to 35, and the check below looks at (32, 2), well inside.
    for (int i = 0; i < 10; ++i) {
        auto *rect = new DPM_RECT(DPMT_RECTFILL);
        rect->m_pt1 = {std::int16_t(i * 10), 0};
        rect->m_pt2 = {std::int16_t(i * 10 + 5), 5};
        rect->m_bFill = TRUE;
        Deliver(rect);
    }
    // An empty event and a type nobody handles change nothing.
    CReceivedMessages none;
    m_frame->OnMessagesReceived(none);
    auto *odd = new DPM_MESSAGE(6);
    Deliver(odd);
    const QImage &canvas = m_frame->m_pView->Canvas();
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(canvas.pixel(i * 10 + 2, 2), qRgb(255, 255, 255)) << i;
}

TEST_F(SessionDispatchTest, RecordsAreFiledUnderTheSenderAndShareTheSecondaryColour)
{
    Deliver(Join("hana", RGB(10, 20, 30)));
    CVPlayer hana;
    // The lookup fills the object passed in, so after each delivery the player has to be looked up
    // again before it is checked.
    ASSERT_TRUE(g_pAppState->FindPlayer(kPeer, hana));
    EXPECT_EQ(hana.GetName(), "hana");
    EXPECT_EQ(hana.m_dpid, kPeer);
    CVPlayer forged;
    EXPECT_FALSE(g_pAppState->FindPlayer(999, forged));
    EXPECT_EQ(g_localPlayer.m_pen.m_crSecondary, RGB(10, 20, 30));

    Deliver(Join("hana2", RGB(90, 90, 90))); // the same sender again: updated, not added
    // The count is 1 although there is a local player too: it covers the other participants and
    // not the local one.
    EXPECT_EQ(g_pAppState->PlayerCount(), 1);
    ASSERT_TRUE(g_pAppState->FindPlayer(kPeer, hana));
    EXPECT_EQ(hana.GetName(), "hana2");

    // Nobody renames itself into someone else: a name taken gets a number.
    const std::string local = g_pAppState->LocalPlayerCopy().GetName();
    // A second participant holds the name "rin", so the sender's wish for it has to clash.
    g_pAppState->AddPlayer(std::make_unique<CVPlayer>("rin", kPeer + 1));
    // The names are asked for one after another by the same sender. By the third pass it is called
    // after the local player with " (2)", so "hana2" is free again and comes through unchanged.
    for (const auto &[wanted, shown] : {std::pair<std::string, std::string>{"rin", "rin (2)"}, {local, local + " (2)"},
                                        {"hana2", "hana2"}}) {
        Deliver(Join(wanted.c_str(), RGB(90, 90, 90)));
        ASSERT_TRUE(g_pAppState->FindPlayer(kPeer, hana));
        EXPECT_EQ(hana.GetName(), shown) << wanted;
    }
    // Taken out again so that the count at the end of the test is back to the one sender.
    g_pAppState->RemovePlayer(kPeer + 1);

    auto *away = new DPM_USERSTATECHANGED;
    away->m_bActive = FALSE;
    away->m_nFaceIcon = 3;
    Deliver(away);
    ASSERT_TRUE(g_pAppState->FindPlayer(kPeer, hana));
    EXPECT_FALSE(hana.m_bActive);
    EXPECT_EQ(hana.m_nFaceIcon, 3);
    // A state change must not create a record for an id that never joined.
    Deliver(new DPM_USERSTATECHANGED, 0x999); // unknown sender: nothing
    EXPECT_EQ(g_pAppState->PlayerCount(), 1);
}

TEST_F(SessionDispatchTest, ArrivalsDeparturesAndTheLostSessionAreShown)
{
    CVPlayer rin("rin", kPeer);
    // For a join the LPARAM is a pointer to the player, for a departure it is the id. The local
    // rin only has to last for the call.
    m_frame->OnSessionEvent(SE_PLAYER_JOINED, reinterpret_cast<LPARAM>(&rin));
    EXPECT_EQ(MessageText(), QStringLiteral("rin has joined."));
    m_frame->OnSessionEvent(SE_PLAYER_JOINED, 0); // nothing

    // The departure event brings no name, just an id, so the record has to be in the list for "rin
    // has gone." to be shown. The event then removes it.
    g_pAppState->AddPlayer(std::make_unique<CVPlayer>("rin", kPeer));
    m_frame->OnSessionEvent(SE_PLAYER_LEFT, kPeer);
    EXPECT_EQ(MessageText(), QStringLiteral("rin has gone."));
    EXPECT_EQ(g_pAppState->PlayerCount(), 0);
    // A known text is put up first, so a message shown by mistake would replace it and be noticed.
    m_frame->ShowMessage(QStringLiteral("quiet"));
    m_frame->OnSessionEvent(SE_PLAYER_LEFT, kPeer); // a second time: nothing shown
    EXPECT_EQ(MessageText(), QStringLiteral("quiet"));

    // Why the session ended, in words: a refusal is only ever called one.
    const std::pair<LPARAM, const char *> ends[] = {
        {DPLOST_ENDED, "Connection Lost\nThe host ended the session."},
        {DPLOST_CONNECTION, "Connection Lost\nThe connection to the host was lost."},
        {SE_LOST_REFUSED, "Connection Lost\nThe host refused you."},
        {DPLOST_BROKEN, "The host sent what no session may send, or more than this program can hold.\n"
                        "You have left its session."}};
    for (const auto &[why, text] : ends) {
        // Whatever the reason, the frame has to end up ready for a new connection, so the two
        // actions are checked after each one.
        m_frame->OnSessionEvent(SE_CONNECTION_LOST, why);
        EXPECT_EQ(MessageText(), QString::fromUtf8(text)) << why;
        EXPECT_TRUE(m_frame->Action(ID_CONNECT)->isEnabled());
        EXPECT_FALSE(m_frame->Action(ID_DISCONNECT)->isEnabled());
    }
}

TEST_F(SessionDispatchTest, ControlMessagesMoveResizeAndSwitchTheToolWithinBounds)
{
    // The size of the screen differs between machines, so the limits are worked out from it and
    // not written as numbers.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    m_frame->move(50, 60);
    const QPoint before = m_frame->pos();
    auto move = [&](int x, int y) {
        auto *m = new DPM_MOVEWND;
        m->m_x = std::int16_t(x);
        m->m_y = std::int16_t(y);
        Deliver(m);
    };
    // On a screen 800 wide whose columns are 0 to 799, this is x = 800: not a single column of the
    // window would be left to see.
    move(screen.width(), 10); // at the far edge: stays
    EXPECT_EQ(m_frame->pos(), before);
    move(-100, 20); // partly off the screen is allowed
    EXPECT_EQ(m_frame->pos(), QPoint(-100, 20));

    // 32767 is the largest value the 16-bit fields hold. The frame must stay within the part of
    // the screen that is free for windows, which can be smaller than the screen.
    auto *huge = new DPM_RESIZEWND;
    huge->m_cx = 32767;
    huge->m_cy = 32767;
    Deliver(huge);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(m_frame->width(), available.width());
    EXPECT_LE(m_frame->height(), available.height());
    // A negative and a zero size arrive together; both sides of the window must stay positive.
    auto *tiny = new DPM_RESIZEWND;
    tiny->m_cx = -5;
    tiny->m_cy = 0;
    Deliver(tiny);
    EXPECT_GT(m_frame->width(), 0);
    EXPECT_GT(m_frame->height(), 0);

    // The number in the message is not taken over as it stands: after 2012 the local pen holds
    // 2010.
    auto *tool = new DPM_SETTOOL;
    tool->m_nTool = 2012;
    Deliver(tool);
    EXPECT_EQ(g_localPlayer.m_pen.m_tool.GetValue(), 2010u);
}

TEST_F(SessionDispatchTest, OnlyTheHostRemovesPlayersAndConnectingNeedsNoSession)
{
    // The same call is made twice. Without the host's role it does nothing, not even show a
    // message; with it, the call goes as far as looking for the player, and none is listed.
    g_pAppState->m_bIsHost = FALSE;
    m_frame->ShowMessage(QStringLiteral("quiet"));
    m_frame->KillPlayerById(kPeer);
    EXPECT_EQ(MessageText(), QStringLiteral("quiet"));
    g_pAppState->m_bIsHost = TRUE;
    m_frame->KillPlayerById(kPeer);
    EXPECT_EQ(MessageText(), QStringLiteral("User not found."));

    EXPECT_TRUE(m_frame->Action(ID_CONNECT)->isEnabled());
    EXPECT_FALSE(m_frame->Action(ID_DISCONNECT)->isEnabled());
    // The whole question is compared, so asked stays false if another one comes up. Returning true
    // lets OnDisconnect carry on, here with no session open.
    bool asked = false;
    m_frame->m_confirm = [&](const QString &question) {
        asked = question == QStringLiteral("Sure to leave?");
        return true;
    };
    m_frame->OnDisconnect();
    EXPECT_TRUE(asked);
}

TEST_F(SessionDispatchTest, AFailedConnectionSaysWhatWentWrong)
{
    struct Case {
        HRESULT hr;
        const char *startsWith;
    };
    // Only beginnings are compared, as some texts go on. The text for DPERR_ACCESSDENIED shares
    // its first line with DPERR_NONEWPLAYERS, so its entry includes part of the second line to
    // tell them apart. DP_OK gets the same words as a cancel.
    for (const Case &c : {Case{DPERR_USERCANCEL, "Operation canceled."}, Case{DP_OK, "Operation canceled."},
                          Case{DPERR_NONEWPLAYERS, "You were refused to join the session."},
                          Case{DPERR_CANTCREATESESSION, "Could not open a session here.\nUDP port 47701"},
                          Case{DPERR_NOCONNECTION, "Unknown Connection Error."},
                          Case{DPERR_INVALIDPASSWORD, "Wrong password."},
                          Case{DPERR_ACCESSDENIED, "You were refused to join the session.\nThe host has sent this address"},
                          Case{DPERR_TRYLATER, "Too many wrong passwords"}})
        EXPECT_TRUE(CMainFrame::ConnectFailureText(c.hr).startsWith(QString::fromUtf8(c.startsWith)))
            << CMainFrame::ConnectFailureText(c.hr).toStdString();
}
