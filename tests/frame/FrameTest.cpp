// The main window as the user meets it: menus, bars, title, status texts and
// the commands of the frame.

#include "FrameFixture.h"

#include "app/AboutDlg.h"
#include "app/HostAddress.h"
#include "platform/Utf8.h"
#include "resources/Resource.h"
#include "resources/StringTable.h"
#include "settings/AppState.h"

#include <QApplication>
#include <QClipboard>
#include <QDockWidget>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

namespace
{

// One menu as "text=id" lines; a separator is "-", a sub-menu "text>" with
// its items following, indented.
QStringList Describe(const QMenu *menu, const QString &indent = {})
{
    // Walks the actions in menu order and calls itself for a sub-menu with the indent two spaces
    // deeper. An action without a command id in its data prints as "=0", because toUInt gives 0
    // for an empty QVariant.
    QStringList lines;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator())
            lines << indent + QStringLiteral("-");
        else if (action->menu() != nullptr)
            lines << indent + action->text() + QStringLiteral(">")
                  << Describe(action->menu(), indent + QStringLiteral("  "));
        else
            lines << indent + action->text() + QStringLiteral("=") + QString::number(action->data().toUInt());
    }
    return lines;
}

} // namespace

// Compares each menu as a whole list, so a moved item, a lost separator or a changed id fails just
// as a changed text does. A new menu item needs its line here at the right depth.
TEST_F(FrameTest, MenusCarryTheirTextsAndCommands)
{
    const QList<QAction *> top = m_frame->menuBar()->actions();
    ASSERT_EQ(top.size(), 5);
    const QStringList expected[] = {
        {"ﾌｧｲﾙ(&F)>", "  接続=32771", "  切断=32772", "  IPｱﾄﾞﾚｽｺﾋﾟｰ=32780", "  招待ﾘﾝｸｺﾋﾟｰ=32812",
         "  名前を付けて保存...=32811", "  記録を再生...=32814", "  -",
         "  ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)=57665"},
        {"編集(&E)>", "  元に戻す=0", "  やり直し=0"},
        {"表示(&V)>", "  ﾂｰﾙ ﾊﾞｰ>", "    ﾌｧｲﾙﾊﾞｰ=1200", "    ﾋﾞｭｰﾊﾞｰ=1201", "    ﾄﾞﾛｰﾂｰﾙﾊﾞｰ=1202",
         "    ﾍﾟﾝｽﾀｲﾙﾊﾞｰ=1203", "    ﾍﾙﾌﾟﾊﾞｰ=1204", "  ｽﾃｰﾀｽ ﾊﾞｰ=59393", "  ﾋﾞｭｰ>", "    ﾁｬｯﾄﾋﾞｭｰ=104",
         "    ﾕｰｻﾞﾋﾞｭｰ=103"},
        {"設定>", "  設定\tF5=32778", "  ﾓｰﾄﾞ>", "    Active=32806", "    Away=32805"},
        {"ﾍﾙﾌﾟ(&H)>", "  ﾊﾞｰｼﾞｮﾝ=57664", "  Help=57670"},
    };
    for (int i = 0; i < 5; ++i) {
        QStringList lines{top[i]->text() + QStringLiteral(">")};
        lines << Describe(top[i]->menu(), QStringLiteral("  "));
        EXPECT_EQ(lines, expected[i]) << i;
    }
    EXPECT_EQ(m_frame->Action(ID_SETTINGS)->shortcut(), QKeySequence(Qt::Key_F5));
    // Undo and redo show id 0 in the list above, so they are reached by their position in the edit
    // menu and not through Action(id).
    const QList<QAction *> edit = top[1]->menu()->actions();
    EXPECT_EQ(edit[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_EQ(edit[1]->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}));
    EXPECT_FALSE(edit[0]->isEnabled()) << "nothing to undo yet";
    EXPECT_FALSE(edit[1]->isEnabled());
    EXPECT_EQ(m_frame->Action(ID_HELP)->shortcut(), QKeySequence(Qt::Key_F1));
    // Tool tips and status texts come from the prompt strings.
    EXPECT_EQ(m_frame->Action(ID_COPY_IP)->statusTip(), QStringLiteral("IPｱﾄﾞﾚｽをｸﾘｯﾌﾟﾎﾞｰﾄﾞにｺﾋﾟｰ"));
    EXPECT_EQ(m_frame->Action(ID_COPY_IP)->toolTip(), QStringLiteral("IPｺﾋﾟｰ"));
    EXPECT_EQ(m_frame->Action(ID_AWAY)->toolTip(), QStringLiteral("away mode"));
    EXPECT_EQ(m_frame->Action(ID_TOOL_ELLIPSE_FRAME)->statusTip(), QStringLiteral("楕円（フレーム）"));
}

TEST_F(FrameTest, StartsWithTitleCanvasMessageBarsAndActiveIndicator)
{
    EXPECT_EQ(m_frame->windowTitle(), QStringLiteral("Palvane The Third Generation [Unknown]"));
    ASSERT_NE(m_frame->m_pView, nullptr);
    EXPECT_EQ(m_frame->centralWidget(), m_frame->m_pView);
    EXPECT_EQ(m_frame->m_pView->CanvasWidth(), 1600);
    EXPECT_EQ(m_frame->m_pView->CanvasHeight(), 1200);
    // The last pixel of a canvas 1600 wide and 1200 high, so white here shows that the blank
    // canvas reaches its far corner.
    EXPECT_EQ(m_frame->m_pView->Canvas().pixel(1599, 1199), qRgb(255, 255, 255));
    ASSERT_NE(m_frame->m_pEngine, nullptr);
    EXPECT_FALSE(m_frame->m_pEngine->m_bInSession);

    // No face icons in the fresh folder; the message is centred in the canvas.
    CVTipWnd *message = m_frame->m_wndMessage;
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->Text(), QStringLiteral("No face icon loaded"));
    EXPECT_TRUE(message->IsVisible());
    EXPECT_EQ(message->AutoHideSecs(), 3);
    EXPECT_EQ(message->BkColor(), 0x00787878u);
    EXPECT_EQ(message->TextColor(), 0x00FFFFFFu);
    const QPoint centre = m_frame->m_pView->viewport()->rect().center();
    const QRect box = message->geometry();
    // One pixel of slack allows for whole-number rounding: QRect::center rounds down, and a box of
    // odd width cannot sit exactly in the middle of a viewport of even width.
    EXPECT_LE(std::abs(box.center().x() - centre.x()), 1) << box.x() << "," << box.width();
    EXPECT_LE(std::abs(box.center().y() - centre.y()), 1) << box.y() << "," << box.height();

    auto *indicator = m_frame->findChild<QLabel *>(QStringLiteral("AwayIndicator"));
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->text(), QStringLiteral("Active"));
    EXPECT_TRUE(m_frame->statusBar()->isVisible());
}

TEST_F(FrameTest, FiveToolBarsStandInOneRowAtTheTop)
{
    const UINT order[] = {ID_PENSTYLE_BAR, ID_FILE_BAR, ID_VIEW_BAR, ID_TOOLS_BAR, ID_HELP_BAR};
    // The last column taken so far. At -1 it lets the first bar begin at x 0; a bar at 0 that is
    // 100 wide then sets it to 99, so the next may begin at 100 but may not overlap. The ids are
    // therefore listed from left to right.
    int lastRight = -1;
    int row = -1;
    for (UINT id : order) {
        QToolBar *bar = m_frame->m_toolBars.Bar(id);
        ASSERT_NE(bar, nullptr) << id;
        EXPECT_EQ(m_frame->toolBarArea(bar), Qt::TopToolBarArea) << id;
        EXPECT_FALSE(m_frame->toolBarBreak(bar)) << id;
        EXPECT_TRUE(bar->isVisible()) << id;
        if (row < 0)
            row = bar->y();
        EXPECT_EQ(bar->y(), row) << id;
        EXPECT_GT(bar->x(), lastRight) << id;
        lastRight = bar->x() + bar->width() - 1;
    }
    EXPECT_EQ(m_frame->m_toolBars.m_map.size(), 5u);
    EXPECT_EQ(m_frame->m_toolBars.Bar(ID_FILE_BAR)->windowTitle(), QStringLiteral("ﾌｧｲﾙﾊﾞｰの表示/非表示"));
    EXPECT_EQ(m_frame->m_toolBars.Bar(ID_PENSTYLE_BAR)->windowTitle(), QStringLiteral("ﾄﾞﾛｰﾂｰﾙ"));
    // The tools bar holds the tools in the bar's own order.
    QList<UINT> tools;
    for (QAction *action : m_frame->m_toolBars.Bar(ID_TOOLS_BAR)->actions())
        tools << action->data().toUInt();
    // 2007 stands before 2006: the buttons follow the bar's layout and not the order of their ids.
    EXPECT_EQ(tools, (QList<UINT>{2000, 2001, 2002, 2003, 2004, 2005, 2007, 2006, 2008, 2009, 2010}));
}

TEST_F(FrameTest, ToolBarMapRefusesATakenIdAndChecksOnlyWithItsBar)
{
    QToolBar other;
    // The refused bar must not replace the one already held under this id, which the next line
    // confirms. The map then still has the frame's own file bar.
    EXPECT_FALSE(m_frame->m_toolBars.Add(ID_FILE_BAR, &other));
    EXPECT_EQ(m_frame->m_toolBars.Bar(ID_FILE_BAR), m_frame->m_wndFileBar);

    QAction action;
    action.setCheckable(true);
    action.setData(2003u);
    // The result tells whether the bar is known, while the comparison shows only in the check
    // mark. With data 2003, the value 2003 checks the action and 2004 unchecks it, yet both calls
    // return true; for the unknown bar 1299 the call returns false.
    EXPECT_TRUE(m_frame->m_toolBars.CheckIfEqual(&action, ID_TOOLS_BAR, 2003));
    EXPECT_TRUE(action.isChecked());
    EXPECT_TRUE(m_frame->m_toolBars.CheckIfEqual(&action, ID_TOOLS_BAR, 2004));
    EXPECT_FALSE(action.isChecked());
    EXPECT_FALSE(m_frame->m_toolBars.CheckIfEqual(&action, 1299, 2003));
    EXPECT_FALSE(m_frame->m_toolBars.IsBarVisible(1299));
    m_frame->m_toolBars.ShowBar(1299, FALSE); // ignored

    CToolBarMap empty;
    // Without a frame to put the bars in, creation reports failure.
    EXPECT_FALSE(empty.CreateAll(nullptr));
}

TEST_F(FrameTest, ToolCommandsSelectTheToolAndPressItsButton)
{
    EXPECT_EQ(g_localPlayer.m_pen.m_tool.GetValue(), 2004u);
    // The tool is already set, but the buttons are only compared with it when the command state is
    // refreshed.
    m_frame->UpdateCommandUI();
    EXPECT_TRUE(Checked(2004));

    m_frame->Action(ID_TOOL_RECT)->trigger();
    EXPECT_EQ(g_localPlayer.m_pen.m_tool.GetValue(), 2006u);
    // Goes through the whole id range to show that the tools exclude each other: pressing one must
    // release the button that was down before, here 2004.
    for (UINT id = ID_TOOL_FIRST; id <= ID_TOOL_LAST; ++id)
        EXPECT_EQ(Checked(id), id == 2006) << id;

    // A tool set from outside (another participant's command) shows at the next update.
    g_localPlayer.m_pen.m_tool = 2012u;
    m_frame->UpdateCommandUI();
    // 2012 lies past the bar's highest tool id and is brought back to 2010, so it is that button
    // which shows as pressed.
    EXPECT_TRUE(Checked(2010));
    EXPECT_FALSE(Checked(2006));

    // Without the canvas view the tool commands do nothing.
    CVok3View *view = m_frame->m_pView;
    m_frame->m_pView = nullptr;
    m_frame->OnCommand(ID_TOOL_LINE);
    // Put back before the check, so that the frame has its view again when the fixture closes the
    // program, whatever the check finds.
    m_frame->m_pView = view;
    // Still the 2010 that 2012 was turned into above, so the line command changed nothing.
    EXPECT_EQ(g_localPlayer.m_pen.m_tool.GetValue(), 2010u);
}

TEST_F(FrameTest, BarTogglesHideAndShowTheBarsAndFollowTheirState)
{
    m_frame->UpdateCommandUI();
    // Counts through the ids, which works because the five bars have consecutive ones, 1200 to
    // 1204 in the menu test.
    for (UINT id = ID_FILE_BAR; id <= ID_HELP_BAR; ++id)
        EXPECT_TRUE(Checked(id)) << id;

    // From here on no UpdateCommandUI call stands between a trigger and its checks: running the
    // command must itself bring the check marks up to date.
    m_frame->Action(ID_TOOLS_BAR)->trigger();
    EXPECT_TRUE(m_frame->m_wndToolsBar->isHidden());
    EXPECT_FALSE(Checked(ID_TOOLS_BAR));
    EXPECT_TRUE(Checked(ID_FILE_BAR));
    m_frame->Action(ID_TOOLS_BAR)->trigger();
    EXPECT_FALSE(m_frame->m_wndToolsBar->isHidden());
    EXPECT_TRUE(Checked(ID_TOOLS_BAR));
    EXPECT_EQ(m_frame->toolBarArea(m_frame->m_wndToolsBar), Qt::TopToolBarArea);

    m_frame->Action(ID_VIEW_STATUS_BAR)->trigger();
    EXPECT_TRUE(m_frame->statusBar()->isHidden());
    EXPECT_FALSE(Checked(ID_VIEW_STATUS_BAR));
    m_frame->Action(ID_VIEW_STATUS_BAR)->trigger();
    EXPECT_FALSE(m_frame->statusBar()->isHidden());
    EXPECT_TRUE(Checked(ID_VIEW_STATUS_BAR));
}

TEST_F(FrameTest, DockingToggleFloatsAndDocksTheChatAndUserBars)
{
    // Plain docks are registered under the ids of the chat and user bars, so the docking command
    // can be watched without the real contents. The frame is their parent and deletes them.
    auto *chat = new QDockWidget(QStringLiteral("chat"), m_frame);
    auto *user = new QDockWidget(QStringLiteral("user"), m_frame);
    m_frame->addDockWidget(Qt::BottomDockWidgetArea, chat);
    m_frame->addDockWidget(Qt::LeftDockWidgetArea, user);
    chat->show(); // added after the window was shown
    user->show();
    m_frame->RegisterControlBar(ID_VIEW_CHATBAR, chat);
    m_frame->RegisterControlBar(ID_VIEW_USERBAR, user);
    EXPECT_TRUE(m_app->m_state.m_bBarsDocked); // the default arrangement
    m_frame->UpdateCommandUI();
    EXPECT_TRUE(Checked(ID_TOGGLE_DOCKING));
    EXPECT_TRUE(Checked(ID_VIEW_CHATBAR));

    m_frame->Action(ID_TOGGLE_DOCKING)->trigger();
    EXPECT_FALSE(m_app->m_state.m_bBarsDocked);
    EXPECT_FALSE(Checked(ID_TOGGLE_DOCKING));
    for (QDockWidget *bar : {chat, user}) {
        EXPECT_TRUE(bar->isFloating());
        // With no area allowed, a floating bar cannot be docked by dragging it. Docking again has
        // to restore the allowed areas, which is checked at the end.
        EXPECT_EQ(bar->allowedAreas(), Qt::NoDockWidgetArea);
    }
    // Both bars float to the same spot, one over the other.
    EXPECT_EQ(chat->pos(), user->pos());

    m_frame->Action(ID_TOGGLE_DOCKING)->trigger();
    EXPECT_TRUE(m_app->m_state.m_bBarsDocked);
    EXPECT_FALSE(chat->isFloating());
    // Each bar returns to its own side, the chat at the bottom and the user bar on the left, the
    // same places the test gave them.
    EXPECT_EQ(m_frame->dockWidgetArea(chat), Qt::BottomDockWidgetArea);
    EXPECT_EQ(m_frame->dockWidgetArea(user), Qt::LeftDockWidgetArea);
    EXPECT_EQ(user->allowedAreas(), Qt::AllDockWidgetAreas);

    m_frame->Action(ID_VIEW_CHATBAR)->trigger();
    EXPECT_TRUE(chat->isHidden());
    EXPECT_FALSE(Checked(ID_VIEW_CHATBAR));
}

TEST_F(FrameTest, TitleFollowsItsTemplate)
{
    vplatform::CopyToField(g_localPlayer.m_szName, sizeof g_localPlayer.m_szName, "Bob");
    m_app->m_state.m_strLocalIp = QStringLiteral("10.1.2.3");
    struct Case {
        const char *name;
        const char *prefix;
        const char *title;
    };
    const Case cases[] = {
        {"Bob", "%vokTitle [%userName]", "Palvane The Third Generation [Bob]"},
        {"Bob", "Just a title", "Just a title"},
        {"Bob", "%userName/%userCount/%ipAddress", "Bob/0/10.1.2.3"},
        {"Bob", "%userName%userName", "BobBob"},
        {"Bob", "%USERNAME %VokTitle", "%USERNAME %VokTitle"},
        {"Bob", "%ipAddress%", "10.1.2.3%"},
        // A later step also replaces what an earlier one brought in...
        {"%ipAddress", "[%userName]", "[10.1.2.3]"},
        // ...but an earlier step never sees what a later one brings.
        {"Bob", "%vokTitle", "Palvane The Third Generation"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        vplatform::CopyToField(g_localPlayer.m_szName, sizeof g_localPlayer.m_szName, c.name);
        EXPECT_EQ(m_frame->BuildTitle(QString::fromUtf8(c.prefix)), QString::fromUtf8(c.title)) << c.prefix;
    }
    m_app->m_state.m_strTitlePrefix = QStringLiteral("%userName @ %ipAddress");
    // The last case left the name empty, so it is set again before the window's own title is
    // built.
    vplatform::CopyToField(g_localPlayer.m_szName, sizeof g_localPlayer.m_szName, "Bob");
    m_frame->OnUpdateFrameTitle(TRUE);
    EXPECT_EQ(m_frame->windowTitle(), QStringLiteral("Bob @ 10.1.2.3"));
}

// Follows one full round: leaving the program starts the timer, its end marks the user away and
// pins a notice, and coming back undoes both. The steps depend on each other and must stay in this
// order.
TEST_F(FrameTest, AwayTimerMarksTheUserAwayOnceAndActivationBringsThemBack)
{
    // The test drives activation itself; the platform's own changes stay out.
    QObject::disconnect(qApp, &QGuiApplication::applicationStateChanged, m_frame, nullptr);
    m_app->m_state.m_nAwayMinutes = 2;
    m_frame->OnActivateApp(FALSE);
    ASSERT_TRUE(m_frame->m_awayTimer.isActive());
    // The setting is in minutes and the timer in milliseconds, so 2 gives 120000.
    EXPECT_EQ(m_frame->m_awayTimer.interval(), 2 * 60000);
    EXPECT_NE(m_frame->m_nAwayTimer, 0u);
    EXPECT_TRUE(g_localPlayer.m_bActive); // leaving the program changes nothing visible yet
    // The id serves as a mark: if the second deactivation restarted the timer, the user's waiting
    // time would begin anew.
    const UINT running = m_frame->m_nAwayTimer;
    m_frame->OnActivateApp(FALSE); // a running timer is not restarted
    EXPECT_EQ(m_frame->m_nAwayTimer, running);

    // Let the timer run out for real.
    m_frame->m_awayTimer.setInterval(20);
    // A new interval restarts a running QTimer, so the user is away after 20 ms instead of two
    // minutes. qWaitFor keeps the event loop going, without which the timer could not fire, and
    // gives up after 2000 ms.
    ASSERT_TRUE(QTest::qWaitFor([] { return !g_localPlayer.m_bActive; }, 2000));
    // The timer fires once and is then stopped with its id back at 0, which is what allows the
    // next deactivation to start it again.
    EXPECT_FALSE(m_frame->m_awayTimer.isActive());
    EXPECT_EQ(m_frame->m_nAwayTimer, 0u);
    EXPECT_EQ(MessageText(),
              QStringLiteral("[Away Mode]\nYou are now in away mode.\nUsers will see your status away."));
    EXPECT_TRUE(Checked(ID_AWAY));
    EXPECT_FALSE(Checked(ID_ACTIVE));
    EXPECT_EQ(m_frame->findChild<QLabel *>(QStringLiteral("AwayIndicator"))->text(), QStringLiteral("Away"));
    // The away notice stays: hide-timer ticks do not remove it while pinned.
    m_frame->m_wndMessage->OnTimer(m_frame->m_wndMessage->RunningTimer());
    // Two ticks, because that is the number which hides an unpinned message at the end of this
    // test; one alone would prove nothing.
    m_frame->m_wndMessage->OnTimer(m_frame->m_wndMessage->RunningTimer());
    EXPECT_TRUE(m_frame->m_wndMessage->IsVisible());

    m_frame->OnActivateApp(TRUE);
    EXPECT_TRUE(g_localPlayer.m_bActive);
    EXPECT_EQ(m_frame->findChild<QLabel *>(QStringLiteral("AwayIndicator"))->text(),
              QStringLiteral("Active"));
    m_frame->m_wndMessage->OnTimer(m_frame->m_wndMessage->RunningTimer());
    m_frame->m_wndMessage->OnTimer(m_frame->m_wndMessage->RunningTimer());
    EXPECT_FALSE(m_frame->m_wndMessage->IsVisible()); // unpinned: two ticks hide it
}

TEST_F(FrameTest, ManualAwayLastsUntilTheActiveCommand)
{
    // A limit above zero, so that the timer staying off below comes from the manual away state and
    // not from the limit.
    m_app->m_state.m_nAwayMinutes = 1;
    m_frame->Action(ID_AWAY)->trigger();
    EXPECT_FALSE(g_localPlayer.m_bActive);
    EXPECT_TRUE(m_frame->m_bManualAway);
    m_frame->OnActivateApp(FALSE);
    EXPECT_FALSE(m_frame->m_awayTimer.isActive());
    // Coming back to the program ends only an away state set by the timer; one the user chose
    // stays until ID_ACTIVE, which also clears m_bManualAway.
    m_frame->OnActivateApp(TRUE);
    EXPECT_FALSE(g_localPlayer.m_bActive);

    m_frame->Action(ID_ACTIVE)->trigger();
    EXPECT_TRUE(g_localPlayer.m_bActive);
    EXPECT_FALSE(m_frame->m_bManualAway);
    EXPECT_TRUE(Checked(ID_ACTIVE));
}

TEST_F(FrameTest, NoAwayTimerWhenTheLimitIsZeroOrNegative)
{
    // Either value means that the user is not marked away by time. Without the check for
    // negatives, -5 would ask for an interval of -300000 ms.
    for (int minutes : {0, -5}) {
        m_app->m_state.m_nAwayMinutes = minutes;
        m_frame->OnActivateApp(FALSE);
        EXPECT_FALSE(m_frame->m_awayTimer.isActive()) << minutes;
        EXPECT_EQ(m_frame->m_nAwayTimer, 0u);
    }
}

TEST_F(FrameTest, CopyIpPutsTheAddressOnTheClipboard)
{
    // The fresh folder has no host address library, so the program is pointed at the folder that
    // has one. The expected text comes from the same loader, which keeps the test independent of
    // the machine's address.
    m_app->m_state.m_strModuleDir = QStringLiteral(PALVANE_PROGRAM_DIR "/");
    const QString expected = LoadHostAddress(m_app->m_state.m_strModuleDir);
    ASSERT_FALSE(expected.isEmpty());
    // A known text beforehand, so that the later comparison shows the command really wrote to the
    // clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    m_frame->Action(ID_COPY_IP)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    EXPECT_EQ(MessageText(), QStringLiteral("OLE operation succeeded."));
}

TEST_F(FrameTest, CopyIpWithoutTheLibraryReportsPluginError)
{
    // The fresh program folder has no host address library.
    EXPECT_TRUE(m_app->m_state.m_strLocalIp.isEmpty());
    // This text must survive: a failed lookup may not empty the user's clipboard or put an error
    // text there.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    m_frame->Action(ID_COPY_IP)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(MessageText(), QStringLiteral("Plugin error."));
}

TEST_F(FrameTest, EraseFillAndCopyCanvasWorkOnTheWholeCanvas)
{
    // Fill takes the pen's first colour and erase the second. RGB keeps red in the lowest byte
    // while qRgb keeps blue there, so pure red and pure blue would come out exchanged if the
    // canvas took the number over unchanged.
    g_localPlayer.m_pen.lopnColor = RGB(255, 0, 0);
    g_localPlayer.m_pen.m_crSecondary = RGB(0, 0, 255);
    // A reference to the view's own image and not a copy, so the checks below see each command's
    // effect without fetching it again.
    const QImage &canvas = m_frame->m_pView->Canvas();

    m_frame->Action(ID_FILL)->trigger();
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(1599, 1199), qRgb(255, 0, 0));

    m_frame->Action(ID_ERASE)->trigger();
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(canvas.pixel(800, 600), qRgb(0, 0, 255));

    m_frame->Action(ID_COPY_CANVAS)->trigger();
    EXPECT_EQ(MessageText(), QStringLiteral("Copied onto clip board."));
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(1600, 1200));
    // Compares the colour bytes only, since the alpha byte may differ after the way through the
    // clipboard: 0xFF0000FF is reduced to 0x0000FF on the right-hand side.
    EXPECT_EQ(copied.pixel(1599, 1199) & 0xFFFFFF, qRgb(0, 0, 255) & 0xFFFFFF);
}

TEST_F(FrameTest, ShowMessagePlacesTheTextAsAsked)
{
    m_frame->ShowMessage(QStringLiteral("here"), -1, 5);
    // A position of -1 is used as it stands and is not taken as a request to centre the box.
    EXPECT_EQ(m_frame->m_wndMessage->pos(), QPoint(-1, 5));
    m_frame->ShowMessageRes(IDS_CONNECTION_LOST);
    EXPECT_EQ(MessageText(), QStringLiteral("Connection Lost\nThe host refused you."));
    // DT_CENTER is one bit among the format flags, so it is tested with & and not for equality.
    EXPECT_TRUE(m_frame->m_wndMessage->GetTextFormat() & DT_CENTER);
}

TEST_F(FrameTest, ClosingWritesTheSettingsFile)
{
    m_app->m_state.m_nDrawLimiter = 7;
    m_frame->close();
    m_app->ExitInstance();
    // m_frame points to a window that is gone after this, so only the file may be looked at.
    // TearDown finds m_app empty and does not end the program a second time.
    m_app.reset();
    QFile ini(IniPath());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ini.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("[Palvane3 Global Settings]")));
    EXPECT_TRUE(text.contains(QStringLiteral("Draw Limitter=7")));
    EXPECT_TRUE(text.contains(QStringLiteral("User Name=Unknown")));
    // The docking state goes back as it came (it is held inverted while loading).
    EXPECT_TRUE(text.contains(QStringLiteral("Chat Docking State=1")));
    // The bars' section is written only while m_bSaveBarState is on, as the next test has it.
    EXPECT_FALSE(text.contains(QStringLiteral("[Vok Bars State]"), Qt::CaseInsensitive));
}

// Does the steps of Restart by hand, because the settings file has to be read between the end of
// one run and the start of the next.
TEST_F(FrameTest, SavedBarArrangementComesBackAtTheNextStart)
{
    m_app->m_state.m_bSaveBarState = TRUE;
    m_frame->m_wndHelpBar->hide();
    m_frame->m_wndStatusBar->hide();
    m_frame->resize(700, 500);
    m_frame->close();
    m_app->ExitInstance();
    m_app.reset();
    QFile ini(IniPath());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(ini.readAll()).contains(QStringLiteral("[Vok Bars State]")));

    m_app = std::make_unique<CVok3App>();
    ASSERT_TRUE(m_app->InitInstance(ModuleDir(), QStringLiteral("Vok3")));
    m_frame = m_app->MainFrame();
    EXPECT_TRUE(m_app->m_state.m_bSaveBarState);
    EXPECT_TRUE(m_frame->m_wndHelpBar->isHidden());
    // The file bar was never hidden and must come back shown, which rules out a restore that
    // simply hides everything.
    EXPECT_FALSE(m_frame->m_wndFileBar->isHidden());
    EXPECT_EQ(m_frame->size(), QSize(700, 500));
    EXPECT_TRUE(m_frame->m_wndStatusBar->isHidden());
    EXPECT_FALSE(m_frame->Action(ID_VIEW_STATUS_BAR)->isChecked());
}

TEST_F(FrameTest, HelpOpensThePageAndWithoutABrowserSaysWhereItIs)
{
    QList<QUrl> opened;
    QStringList reported;
    bool browserWorks = true;
    // Takes the place of the real browser call: it records each address and answers as
    // browserWorks says at that moment, so the test can switch the browser off halfway.
    m_app->m_openUrl = [&](const QUrl &url) {
        opened << url;
        return browserWorks;
    };
    m_app->m_report = [&](const QString &text) { reported << text; };
    const QString page = ModuleDir() + QStringLiteral("Palvane3.html");
    ASSERT_TRUE(QFile::copy(QStringLiteral(PALVANE_SOURCE_DIR "/data/help/Palvane3.html"), page));
    m_frame->Action(ID_HELP)->trigger();
    m_frame->Action(ID_HELP)->trigger();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(page));
    EXPECT_TRUE(reported.isEmpty());

    browserWorks = false; // no browser: the user learns where the page is, and it is not tried again
    m_frame->Action(ID_HELP)->trigger();
    m_frame->Action(ID_HELP)->trigger();
    // Two successful calls and one failed one make 3. The fourth command goes straight to the
    // report, so there are 2 reports but no fourth attempt.
    EXPECT_EQ(opened.size(), 3);
    ASSERT_EQ(reported.size(), 2);
    for (const QString &text : reported)
        EXPECT_TRUE(text.contains(page)) << text.toStdString();
}

// The desktop's opener as the program finds it on the PATH: one that finds
// no browser (as xdg-open ends when none is installed) and one that does.
TEST_F(FrameTest, HelpNoticesWhenTheDesktopsOpenerFindsNoBrowser)
{
    const QString page = ModuleDir() + QStringLiteral("Palvane3.html");
    ASSERT_TRUE(QFile::copy(QStringLiteral(PALVANE_SOURCE_DIR "/data/help/Palvane3.html"), page));
    const QString bin = ModuleDir() + QStringLiteral("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QByteArray oldPath = qgetenv("PATH");
    // The test's folder comes first, so its xdg-open is found before any installed one, while the
    // rest of the old PATH still serves the script's own commands.
    qputenv("PATH", bin.toUtf8() + ':' + oldPath);
    QStringList reported;
    m_app->m_report = [&](const QString &text) { reported << text; };
    const auto opener = [&](int exitCode) {
        // Writes a small shell script that adds its argument as one line to the file "opened"
        // beside it and ends with the given code. Writing it again with another code changes the
        // outcome but keeps the lines already collected.
        QFile script(bin + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/opened\"\nexit " +
                     QByteArray::number(exitCode) + "\n");
        script.close();
        // A newly created file is not executable, so the owner's right to run it is added.
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    };

    opener(0);
    m_frame->Action(ID_HELP)->trigger();
    // The outcome is known only once the opener has ended, so the test leaves time for a report
    // that should not come.
    QTest::qWait(300);
    EXPECT_TRUE(reported.isEmpty());

    opener(3);
    m_frame->Action(ID_HELP)->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reported.isEmpty(); }, 5000));
    // Restored before the next ASSERT, which would leave the function on failure and pass the
    // changed PATH on to later tests.
    qputenv("PATH", oldPath);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].contains(page)) << reported[0].toStdString();
    QFile opened(bin + QStringLiteral("/opened"));
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    // One line for each time the script ran, so both commands reached it, the failing one
    // included.
    EXPECT_EQ(opened.readAll().count('\n'), 2);
    EXPECT_TRUE(QFile::exists(page));
}

TEST_F(FrameTest, HelpWithoutItsPageSaysItIsMissing)
{
    int calls = 0;
    QStringList reported;
    // Counts the call and reports success through the comma operator. The count must stay 0: a
    // missing page is noticed before a browser is asked for.
    m_app->m_openUrl = [&](const QUrl &) { return ++calls, true; };
    m_app->m_report = [&](const QString &text) { reported << text; };
    m_frame->Action(ID_HELP)->trigger();
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].contains(ModuleDir() + QStringLiteral("Palvane3.html")));
    EXPECT_TRUE(reported[0].contains(QStringLiteral("missing")));
}

TEST_F(FrameTest, SettingsThatCannotBeSavedAreReportedAtStartAndExit)
{
    // Ends the fixture's program first, since it would otherwise still write its settings file to
    // the path that is about to become a folder.
    m_app->ExitInstance();
    m_app.reset();
    // A settings file that cannot be read: a folder in its place.
    QFile::remove(IniPath());
    ASSERT_TRUE(QDir(ModuleDir()).mkdir(QStringLiteral("Vok3.ini")));
    QStringList reported;
    m_app = std::make_unique<CVok3App>();
    // Set before InitInstance, because the first report already comes during the start.
    m_app->m_report = [&](const QString &text) { reported << text; };
    // Unreadable settings are reported but do not stop the program from starting.
    ASSERT_TRUE(m_app->InitInstance(ModuleDir(), QStringLiteral("Vok3")));
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].contains(QStringLiteral("cannot be read"))) << reported[0].toStdString();
    m_app->ExitInstance();
    ASSERT_EQ(reported.size(), 2);
    EXPECT_TRUE(reported[1].contains(IniPath())) << reported[1].toStdString();
    // Leaves m_app empty, so that TearDown does not call ExitInstance again.
    m_app.reset();
}

// Needs no started program, hence TEST without the fixture. Only the beginning and end of the text
// are fixed here, so lines between them can change freely, and the dialog must show exactly what
// BuildText returns.
TEST(AboutBox, TextEndsWithTheLinkLine)
{
    const QString text = CAboutDlg::BuildText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Palvane project\r\nVersion 1.2.5 Beta\r\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\nMFC DLL Dynamic Linked.")));
    CAboutDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
    EXPECT_EQ(dialog.m_strText, text);
}

TEST_F(FrameTest, SaveWritesTheCanvasAndAFailureSaysWhyAndLeavesNoFile)
{
    // Three different channel values, so that a file saved with red and blue exchanged would read
    // back as 30, 200, 10 and fail.
    m_frame->m_pView->ColorFill(RGB(10, 200, 30), FALSE);
    struct Case {
        const char *name;
        const char *format;
    };
    for (const Case &c : {Case{"picture.png", "PNG"}, Case{"picture.bmp", "BMP"}}) {
        const QString path = m_dir.filePath(QString::fromUtf8(c.name));
        ASSERT_TRUE(m_frame->SaveCanvasAs(path)) << c.name;
        // The message names the file without its folder on success, whereas a failure below gives
        // the full path.
        EXPECT_EQ(MessageText(), QStringLiteral("Saved %1.").arg(QString::fromUtf8(c.name)));
        QImage saved(path, c.format);
        ASSERT_EQ(saved.size(), QSize(1600, 1200)) << c.name;
        EXPECT_EQ(saved.pixel(800, 600), qRgb(10, 200, 30)) << c.name;
    }
    // A folder nobody may write to (not even root) and one that is not there.
    for (const QString &path : {QStringLiteral("/proc/palvane-picture.png"), m_dir.filePath("missing/picture.png")}) {
        EXPECT_FALSE(m_frame->SaveCanvasAs(path)) << path.toStdString();
        EXPECT_TRUE(MessageText().startsWith(QStringLiteral("The picture could not be saved to ") + path));
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    // Only the two good saves are left in the folder, so the failed ones put no partial picture
    // there under another name either.
    EXPECT_EQ(QDir(m_dir.path()).entryList({"*.png", "*.bmp"}, QDir::Files).size(), 2);
}
