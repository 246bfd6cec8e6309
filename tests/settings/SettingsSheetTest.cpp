// The settings sheet: what each control records as changed, the host-only
// group, the auto-hide check, what OK stores, and what the settings command
// does afterwards (a new name announced, the host's session updated through
// the session service, the guaranteed switch, the message shown).

#include "frame/FrameFixture.h"
#include "session/EngineFixture.h"
#include "style/StyleFixture.h"

#include "resources/Resource.h"
#include "settings/AppState.h"
#include "settings/SettingsSheet.h"
#include "settings/SettingsSheetChatPage.h"
#include "settings/SettingsSheetUserPage.h"
#include "settings/SettingsSheetWndPage.h"
#include "protocol/Messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

namespace
{

// Fixture for the settings tests. On top of the started frame it marks the local user as host,
// gives the frame an engine that records what it is handed, and builds sheets whose warnings land
// in a list. Most tests follow one path: put start values into the global state, build a sheet,
// change controls, call accept(), then pass the same sheet to the frame's AfterSettings. That
// order matters, because a sheet reads its start values when it is built, accept() checks and
// stores them, and AfterSettings works from the changes the pages recorded.
class SettingsTest : public FrameTest
{
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        // Must be set before a sheet is built. For a guest the host-only controls are disabled,
        // and click() on a disabled button does nothing, so the "close session" case would record
        // no change.
        g_pAppState->m_bIsHost = TRUE;
        // The fixture never deletes the engine; it keeps the pointer only to look at what was sent
        // and at the guaranteed flag.
        m_engine = new RecordingEngine;
        m_frame->SetEngine(m_engine);
    }

    std::unique_ptr<CVPropertySheet> Sheet()
    {
        // Reads g_pAppState and g_localPlayer at this moment, so later changes to them do not show
        // in the controls. The F5 test expects the same caption from the frame's own command.
        auto sheet = std::make_unique<CVPropertySheet>(QStringLiteral("Setteings"), m_frame, 0);
        // Captures the fixture, so a sheet must not outlive it; the sheets here are locals of the
        // test body.
        sheet->m_warn = [this](const QString &text) { m_warnings << text; };
        return sheet;
    }

    template <typename T> static T *Control(const CVPropertyPageEx *page, UINT id)
    {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. A missing control is reported with its id, and the null pointer still
        // goes back to the caller.
        T *control = page->Control<T>(id);
        EXPECT_NE(control, nullptr) << id;
        return control;
    }

    // Picks item `index` as the user would.
    static void Choose(QComboBox *box, int index)
    {
        // Setting the index from code does not emit activated, which Qt sends only for a user's
        // choice. It is emitted by hand, after the index, so that a handler already finds the new
        // item current.
        box->setCurrentIndex(index);
        box->activated(index);
    }

    // Messages the engine was handed, of one type.
    std::vector<RecordingEngine::Sent> SentOfType(int type) const
    {
        std::vector<RecordingEngine::Sent> found;
        // The type is byte 4 of a message; the size check keeps that index valid, so anything
        // shorter than five bytes is passed over.
        for (const auto &sent : m_engine->m_sent)
            if (sent.bytes.size() > 4 && sent.bytes[4] == type)
                found.push_back(sent);
        return found;
    }

    RecordingEngine *m_engine = nullptr;
    QStringList m_warnings;
};

} // namespace

TEST_F(SettingsTest, EachControlRecordsItsKindOfChangeOnItsPage)
{
    // One action on a fresh sheet and the m_nChanged value expected afterwards on the user, window
    // and chat page.
    struct Case {
        const char *what;
        std::function<void(CVPropertySheet &)> act;
        int user, wnd, chat;
    };
    // Clicks, setText and stepUp really change the control. textEdited and activated are emitted
    // directly instead, since Qt does not send them for changes made by code; those cases test the
    // recording, not the value.
    const Case cases[] = {
        {"nothing", [](CVPropertySheet &) {}, 0, 0, 0},
        {"name",
         [](CVPropertySheet &s) { Control<QLineEdit>(s.m_userPage, IDC_SET_NAME)->setText("kaede"); },
         CHANGED_NAME | CHANGED_WINDOW, 0, 0},
        {"version check", [](CVPropertySheet &s) { Control<QCheckBox>(s.m_userPage, IDC_SET_DXCHECK)->click(); },
         CHANGED_OTHER, 0, 0},
        {"close session",
         [](CVPropertySheet &s) { Control<QCheckBox>(s.m_userPage, IDC_SET_CLOSE_SESSION)->click(); },
         CHANGED_HOST, 0, 0},
        {"max users", [](CVPropertySheet &s) { Control<QSpinBox>(s.m_userPage, IDC_SET_MAXUSERS)->stepUp(); },
         CHANGED_HOST, 0, 0},
        {"face",
         [](CVPropertySheet &s) {
             auto *face = Control<QComboBox>(s.m_wndPage, IDC_SET_FACE);
             // Leaves the lambda only. With an empty face list the checks in the loop below still
             // run and fail for "face" too, because no change was recorded.
             ASSERT_GT(face->count(), 0);
             face->activated(0);
         },
         0, CHANGED_WINDOW, 0},
        {"size", [](CVPropertySheet &s) { Control<QComboBox>(s.m_wndPage, IDC_SET_SIZE)->activated(0); }, 0,
         CHANGED_WINDOW, 0},
        {"auto-hide", [](CVPropertySheet &s) { Control<QLineEdit>(s.m_wndPage, IDC_SET_AUTOHIDE)->textEdited("5"); },
         0, CHANGED_WINDOW, 0},
        {"title", [](CVPropertySheet &s) { Control<QLineEdit>(s.m_wndPage, IDC_SET_TITLE)->textEdited("x"); }, 0,
         CHANGED_WINDOW, 0},
        {"user colour", [](CVPropertySheet &s) { Control<QCheckBox>(s.m_wndPage, IDC_SET_USERCOLOR)->click(); }, 0,
         CHANGED_WINDOW, 0},
        {"save bars", [](CVPropertySheet &s) { Control<QCheckBox>(s.m_wndPage, IDC_SET_SAVEBARS)->click(); }, 0,
         CHANGED_OTHER, 0},
        {"desktop", [](CVPropertySheet &s) { Control<QComboBox>(s.m_wndPage, IDC_SET_DESKTOP)->activated(2); }, 0,
         CHANGED_OTHER, 0},
        {"save colours", [](CVPropertySheet &s) { Control<QCheckBox>(s.m_chatPage, IDC_SET_SAVECOLORS)->click(); },
         0, 0, CHANGED_OTHER},
        {"guaranteed", [](CVPropertySheet &s) { Control<QCheckBox>(s.m_chatPage, IDC_SET_GUARANTEED)->click(); }, 0,
         0, CHANGED_OTHER},
        {"away and limiter",
         [](CVPropertySheet &s) {
             // These two record nothing on any page, yet OK stores them; the test of quiet changes
             // relies on both halves of that.
             s.m_chatPage->m_spinAway->setValue(30);
             s.m_chatPage->m_spinLimiter->setValue(4);
         },
         0, 0, 0},
    };
    for (const Case &c : cases) {
        // A new sheet for each case, as flags add up within one sheet. None is accepted, so a case
        // checks the recording alone.
        auto sheet = Sheet();
        c.act(*sheet);
        EXPECT_EQ(sheet->m_userPage->m_nChanged, c.user) << c.what;
        EXPECT_EQ(sheet->m_wndPage->m_nChanged, c.wnd) << c.what;
        EXPECT_EQ(sheet->m_chatPage->m_nChanged, c.chat) << c.what;
        // The sheet's flags are the pages' flags joined by OR. A new name gives CHANGED_NAME |
        // CHANGED_WINDOW from the user page alone, and its window bit is the same one a new face
        // sets on the window page.
        EXPECT_EQ(sheet->GetChangedFlags(), c.user | c.wnd | c.chat) << c.what;
    }
}

TEST_F(SettingsTest, SheetStartsFromTheSettingsAndOnlyTheHostMayChangeTheSession)
{
    g_pAppState->m_nMaxPlayerCount = 12;
    g_pAppState->m_bSessionOpen = FALSE;
    g_pAppState->m_nAwayMinutes = 9;
    // The name comes from the local player's record, not from the application state like the other
    // values here.
    g_localPlayer = CVPlayer("mio");
    auto sheet = Sheet();
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Setteings"));
    EXPECT_EQ(sheet->m_tabs->count(), 3);
    EXPECT_EQ(sheet->m_tabs->tabText(0), QStringLiteral("ﾕｰｻﾞ"));
    EXPECT_EQ(Control<QLineEdit>(sheet->m_userPage, IDC_SET_NAME)->text(), QStringLiteral("mio"));
    EXPECT_EQ(Control<QSpinBox>(sheet->m_userPage, IDC_SET_MAXUSERS)->value(), 12);
    // The box is the inverse of the stored flag: m_bSessionOpen is FALSE, so "close session"
    // starts checked.
    EXPECT_TRUE(Control<QCheckBox>(sheet->m_userPage, IDC_SET_CLOSE_SESSION)->isChecked());
    EXPECT_EQ(sheet->m_chatPage->m_spinAway->value(), 9);
    EXPECT_TRUE(Control<QGroupBox>(sheet->m_userPage, IDC_SET_HOST_GROUP)->isEnabled());
    EXPECT_TRUE(Control<QSpinBox>(sheet->m_userPage, IDC_SET_MAXUSERS)->toolTip().startsWith("ｾｯｼｮﾝに参加できる"));

    // The first sheet has already read the host flag, so a second one is built to see the guest's
    // view.
    g_pAppState->m_bIsHost = FALSE;
    auto guest = Sheet();
    EXPECT_FALSE(Control<QSpinBox>(guest->m_userPage, IDC_SET_MAXUSERS)->isEnabled());
    EXPECT_FALSE(Control<QCheckBox>(guest->m_userPage, IDC_SET_CLOSE_SESSION)->isEnabled());
}

TEST_F(SettingsTest, AutoHideOutsideItsRangeKeepsTheSheetOpenAndStoresNothing)
{
    g_pAppState->m_nAutoHideTime = 3;
    // One past the upper end, no number at all, one below the lower end, and empty text, which is
    // refused and not read as 0.
    for (const char *bad : {"100", "abc", "-1", ""}) {
        auto sheet = Sheet();
        // A valid change on another page. It must not be stored either, which shows that the check
        // comes before any page writes its values.
        sheet->m_chatPage->m_spinLimiter->setValue(77);
        Control<QLineEdit>(sheet->m_wndPage, IDC_SET_AUTOHIDE)->setText(QString::fromUtf8(bad));
        // The list belongs to the fixture and outlives each sheet, so without this the second pass
        // would find two warnings instead of one.
        m_warnings.clear();
        sheet->accept();
        // A dialog's result starts as Rejected, so this shows that accept() stopped before closing
        // the sheet, not that the sheet was cancelled.
        EXPECT_EQ(sheet->result(), QDialog::Rejected) << bad;
        EXPECT_EQ(m_warnings, QStringList{QStringLiteral("Please enter an integer between 0 and 99.")}) << bad;
        // The sheet opened on another tab; the failed check brings the page with the bad field to
        // the front.
        EXPECT_EQ(sheet->m_tabs->currentWidget(), sheet->m_wndPage) << bad;
        EXPECT_EQ(g_pAppState->m_nAutoHideTime, 3) << bad;
        EXPECT_NE(g_pAppState->m_nDrawLimiter, 77) << bad;
    }
    auto sheet = Sheet();
    // The upper end itself is allowed.
    Control<QLineEdit>(sheet->m_wndPage, IDC_SET_AUTOHIDE)->setText(QStringLiteral("99"));
    sheet->accept();
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(g_pAppState->m_nAutoHideTime, 99);
}

TEST_F(SettingsTest, FontFacesAndTheirSizes)
{
    g_pAppState->m_strTrackerFont = QStringLiteral("No Such Face Anywhere");
    g_pAppState->m_nTrackerSize = 12;
    auto sheet = Sheet();
    CVWndPage &page = *sheet->m_wndPage;
    // A face the system lacks: nothing selected, the standard sizes of its
    // stand-in, the stored size selected.
    EXPECT_EQ(page.m_cbFace->currentIndex(), -1);
    // The size list is filled although no face is selected, so the stored size 12 can still be
    // shown.
    EXPECT_EQ(page.m_cbSize->count(), 16);
    EXPECT_EQ(page.m_cbSize->currentText(), QStringLiteral("12"));
    EXPECT_EQ(page.m_nPoints, 12);

    // Another face keeps the chosen size when it offers it.
    int scalable = -1;
    // Looks for the first face offering the full set of 16 sizes, so that size 36, chosen next, is
    // in its list as well. The loop ends as soon as one is found.
    for (int i = 0; i < page.m_cbFace->count() && scalable < 0; ++i)
        if (CVWndPage::SizesOf(page.m_cbFace->itemText(i)).size() == 16)
            scalable = i;
    ASSERT_GE(scalable, 0);
    // Each item carries its point size as data, so the size is found by number and not by its
    // text.
    Choose(page.m_cbSize, page.m_cbSize->findData(36));
    EXPECT_EQ(page.m_nPoints, 36);
    // Changing the face fills the size list anew; 36 has to survive that both as the selected text
    // and in m_nPoints.
    Choose(page.m_cbFace, scalable);
    EXPECT_EQ(page.m_cbSize->count(), 16);
    EXPECT_EQ(page.m_cbSize->currentText(), QStringLiteral("36"));
    EXPECT_EQ(page.m_nPoints, 36);
    EXPECT_TRUE(CVWndPage::SizesOf(QString()).isEmpty());

    // accept() alone stores face and size; AfterSettings is not needed for that.
    sheet->accept();
    EXPECT_EQ(g_pAppState->m_strTrackerFont, page.m_cbFace->itemText(scalable));
    EXPECT_EQ(g_pAppState->m_nTrackerSize, 36);
}

TEST_F(SettingsTest, OkAnnouncesANewNameAndShowsTheChange)
{
    g_localPlayer = CVPlayer("mio");
    g_localPlayer.m_bActive = TRUE;
    // %userName is replaced by the player's name, so "%userName here" must become "kaede here" in
    // the title once the new name is in place.
    g_pAppState->m_strTitlePrefix = QStringLiteral("%userName here");
    auto sheet = Sheet();
    Control<QLineEdit>(sheet->m_userPage, IDC_SET_NAME)->setText(QStringLiteral("kaede"));
    // The away timer may change the record while the sheet is open; only the
    // name comes back from the sheet.
    g_localPlayer.m_bActive = FALSE;
    sheet->accept();
    m_frame->AfterSettings(*sheet);

    EXPECT_EQ(g_localPlayer.GetName(), "kaede");
    EXPECT_FALSE(g_localPlayer.m_bActive);
    const auto announced = SentOfType(DPMT_PLAYERJOIN);
    // Fatal, because the first message is used next. The size is checked before Read as well,
    // since Read gets only a pointer and no length.
    ASSERT_EQ(announced.size(), 1u);
    DPM_PLAYERJOIN wire;
    ASSERT_EQ(announced[0].bytes.size(), DPM_PLAYERJOIN::kSize);
    wire.Read(announced[0].bytes.data());
    EXPECT_EQ(wire.m_player.GetName(), "kaede");
    EXPECT_EQ(m_frame->windowTitle(), QStringLiteral("kaede here"));
    EXPECT_EQ(MessageText(), QStringLiteral("Setting has been changed"));
}

TEST_F(SettingsTest, ANameTooLongIsNotTakenButAnnouncedAgain)
{
    g_localPlayer = CVPlayer("mio");
    auto sheet = Sheet();
    // Fifty characters are more than the player record accepts. The page still records a name
    // change, as it notes the edit and not its outcome, so the old name "mio" is sent out once
    // more.
    Control<QLineEdit>(sheet->m_userPage, IDC_SET_NAME)->setText(QString(50, QLatin1Char('x')));
    EXPECT_EQ(sheet->m_userPage->m_nChanged, CHANGED_NAME | CHANGED_WINDOW);
    sheet->accept();
    m_frame->AfterSettings(*sheet);
    EXPECT_EQ(g_localPlayer.GetName(), "mio");
    EXPECT_EQ(SentOfType(DPMT_PLAYERJOIN).size(), 1u);
}

TEST_F(SettingsTest, QuietChangesStoreValuesWithoutAMessageAndCancelKeepsOnlyTheVersionCheck)
{
    // Starts as FALSE so that the single click further down has to turn it to TRUE.
    g_pAppState->m_bCheckDirectX = FALSE;
    auto sheet = Sheet();
    sheet->m_chatPage->m_spinAway->setValue(30);
    sheet->m_chatPage->m_spinLimiter->setValue(4);
    auto *desktop = Control<QComboBox>(sheet->m_wndPage, IDC_SET_DESKTOP);
    EXPECT_EQ(desktop->currentText(), QStringLiteral("everyone"));
    // Set without emitting activated, so the page records no change, while OK still reads the
    // selected item and stores it. Going through Choose would set CHANGED_OTHER.
    desktop->setCurrentIndex(desktop->findText(QStringLiteral("the host only")));
    // A known text in the message line, so that finding it again afterwards proves no other
    // message replaced it.
    m_frame->ShowMessage(QStringLiteral("quiet"));
    sheet->accept();
    m_frame->AfterSettings(*sheet);
    EXPECT_EQ(g_pAppState->m_nAwayMinutes, 30);
    EXPECT_EQ(g_pAppState->m_nDrawLimiter, 4);
    EXPECT_EQ(g_pAppState->m_nDesktopControl, kDesktopHostOnly);
    EXPECT_EQ(MessageText(), QStringLiteral("quiet"));
    EXPECT_TRUE(m_engine->m_sent.empty());

    // The version check is the one value that survives Cancel. The away time set beside it is
    // dropped and stays at the 30 stored before, not 50.
    auto cancelled = Sheet();
    Control<QCheckBox>(cancelled->m_userPage, IDC_SET_DXCHECK)->click();
    cancelled->m_chatPage->m_spinAway->setValue(50);
    cancelled->reject();
    EXPECT_TRUE(g_pAppState->m_bCheckDirectX);
    EXPECT_EQ(g_pAppState->m_nAwayMinutes, 30);
}

TEST_F(SettingsTest, TheGuaranteedSwitchAndTheTrackerFollowTheSheet)
{
    // Both start as FALSE, so one click each must give TRUE in the state, the engine and the view.
    g_pAppState->m_bTrackerUserColor = FALSE;
    g_pAppState->m_bGuaranteedSend = FALSE;
    auto sheet = Sheet();
    Control<QCheckBox>(sheet->m_chatPage, IDC_SET_GUARANTEED)->click();
    Control<QCheckBox>(sheet->m_wndPage, IDC_SET_USERCOLOR)->click();
    sheet->accept();
    m_frame->AfterSettings(*sheet);
    EXPECT_TRUE(g_pAppState->m_bGuaranteedSend);
    EXPECT_TRUE(m_engine->m_bGuaranteed);
    EXPECT_TRUE(m_frame->m_pView->TrackerUserColor());
    EXPECT_EQ(MessageText(), QStringLiteral("Setting has been changed"));

    // This sheet starts with the box checked, as the state is now TRUE, so one more click switches
    // it off and the engine has to follow.
    auto back = Sheet();
    Control<QCheckBox>(back->m_chatPage, IDC_SET_GUARANTEED)->click();
    back->accept();
    m_frame->AfterSettings(*back);
    EXPECT_FALSE(m_engine->m_bGuaranteed);
}

TEST_F(SettingsTest, F5OpensTheSheetAndCancelChangesNothing)
{
    EXPECT_EQ(m_frame->Action(ID_SETTINGS)->shortcut(), QKeySequence(Qt::Key_F5));
    QString caption;
    // trigger() runs the modal sheet in an event loop of its own and returns only when it closes.
    // The timer is queued first so that it fires inside that loop and can close the sheet.
    QTimer::singleShot(0, [&] {
        // If no sheet is active the lambda just returns; the caption then stays empty and the
        // check after trigger() fails.
        auto *sheet = qobject_cast<CVPropertySheet *>(QApplication::activeModalWidget());
        if (sheet == nullptr)
            return;
        caption = sheet->windowTitle();
        Control<QCheckBox>(sheet->m_chatPage, IDC_SET_SAVECOLORS)->click();
        sheet->reject();
    });
    // Still the value from before the click, since the timer cannot fire until an event loop runs.
    const BOOL saveColors = g_pAppState->m_bSaveColorTable;
    m_frame->Action(ID_SETTINGS)->trigger();
    EXPECT_EQ(caption, QStringLiteral("Setteings"));
    EXPECT_EQ(g_pAppState->m_bSaveColorTable, saveColors);
}

// The host's session settings reach the session service.
class HostSettingsTest : public SettingsTest
{
protected:
    void SetUp() override
    {
        // Set before the base SetUp and taken back after the base TearDown, so the fake network is
        // in place for the whole life of the frame and no pointer to it remains once the fixture
        // is gone.
        netplay::SetServiceFactory(&m_network);
        SettingsTest::SetUp();
        m_network.SetAddressForNew("10.0.0.20");
        auto *engine = new CVDirectPlayThread(sessiontest::TestEngine::Setup(m_frame));
        // Takes the place of the recording engine from the base SetUp. Tests of this class look at
        // m_host, not at m_engine.
        m_frame->SetEngine(engine);
        m_host = engine;
        // Each step needs the one before: the service object, then the session, then the local
        // player. A failed one ends SetUp, and the test body is not run.
        ASSERT_TRUE(engine->CreateDirectPlay());
        ASSERT_EQ(engine->OpenSession(DPSPGUID_TCPIP, "10.0.0.20", 20, 3, TRUE), DP_OK);
        ASSERT_TRUE(engine->CreateLocalPlayer());
        ASSERT_TRUE(g_pAppState->m_bIsHost);
    }
    void TearDown() override
    {
        SettingsTest::TearDown();
        netplay::SetServiceFactory(nullptr);
    }

    netplay::FakeNetwork m_network;
    CVDirectPlayThread *m_host = nullptr;
};

TEST_F(HostSettingsTest, ClosingTheSessionAndTheMaximumReachTheService)
{
    auto sheet = Sheet();
    Control<QCheckBox>(sheet->m_userPage, IDC_SET_CLOSE_SESSION)->click();
    Control<QSpinBox>(sheet->m_userPage, IDC_SET_MAXUSERS)->setValue(7);
    sheet->accept();
    m_frame->AfterSettings(*sheet);
    EXPECT_EQ(MessageText(), QStringLiteral("Session status has been changed."));
    EXPECT_FALSE(g_pAppState->m_bSessionOpen);
    EXPECT_EQ(g_pAppState->m_nMaxPlayerCount, 7);

    DPSESSIONDESC2 desc{};
    std::string name;
    // Asks for the session's own description, so the values are checked where other participants
    // would meet them and not only in the application state.
    ASSERT_TRUE(m_host->QuerySessionDesc(desc, name));
    EXPECT_EQ(desc.dwMaxPlayers, 7u);
    EXPECT_TRUE(desc.dwFlags & DPSESSION_JOINDISABLED);

    // Without a session the update fails and says so; the values stay.
    m_host->CloseSession();
    // Set by hand so that the new sheet is a host's whatever CloseSession leaves in the flag; the
    // update should fail for want of a session, not for want of rights.
    g_pAppState->m_bIsHost = TRUE;
    auto again = Sheet();
    Control<QSpinBox>(again->m_userPage, IDC_SET_MAXUSERS)->setValue(9);
    again->accept();
    m_frame->AfterSettings(*again);
    EXPECT_EQ(MessageText(), QStringLiteral("Direct Play Operation Failed."));
    // accept() stored the 9 before AfterSettings tried the update, and the failure does not take
    // it back.
    EXPECT_EQ(g_pAppState->m_nMaxPlayerCount, 9);
}
