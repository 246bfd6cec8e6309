// The frame's layout: actions, menus, tool bars, the status bar and the
// docking control bars.

#include "app/MainFrame.h"

#include "canvas/Vok3View.h"
#include "controls/ClrBox.h"
#include "controls/StyleCommands.h"
#include "controls/ToolBar.h"
#include "resources/Resource.h"
#include "resources/StringTable.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"
#include "users/UserInfoView.h"

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>

#include <algorithm>
#include <vector>

namespace
{

// The order in which the bars of one row stand, left to right.
const UINT kBarRowOrder[] = {ID_PENSTYLE_BAR, ID_FILE_BAR, ID_VIEW_BAR, ID_TOOLS_BAR, ID_HELP_BAR};
// The user bar's size when first docked.
constexpr QSize kUserBarDefaultSize(200, 200);

} // namespace

// ---------------------------------------------------------------------------
// CToolBarMap

BOOL CToolBarMap::Add(UINT id, QToolBar *bar)
{
    // The first bar under an id stays; a second one is refused instead of replacing it, so the
    // caller learns of the clash.
    if (bar == nullptr || m_map.count(id) != 0)
        return FALSE;
    m_map.emplace(id, bar);
    return TRUE;
}

BOOL CToolBarMap::CreateAll(QMainWindow *frame)
{
    // A frame passed in wins over the one set earlier. With neither there is nothing to add the
    // bars to, and the call fails before touching any of them.
    if (frame == nullptr)
        frame = m_pFrame;
    if (frame == nullptr)
        return FALSE;
    for (auto &[id, bar] : m_map) {
        // Each name is made from the bar's id, which keeps it unique and the same from run to run.
        // Qt's saveState and restoreState recognise bars by this name.
        bar->setObjectName(QStringLiteral("ToolBar%1").arg(id));
        bar->setWindowTitle(LoadResString(id));
        bar->setIconSize(QSize(16, 16));
        bar->setAllowedAreas(Qt::AllToolBarAreas);
        frame->addToolBar(Qt::TopToolBarArea, bar);
    }
    // Kept for DockInRow, which takes no frame of its own and does nothing without this one.
    m_pFrame = frame;
    return TRUE;
}

void CToolBarMap::DockInRow()
{
    if (m_map.empty() || m_pFrame == nullptr)
        return;
    // Adding a bar the frame already holds moves it to the end of the top
    // row, so adding them in row order lines them up left to right.
    std::vector<QToolBar *> row;
    // An id without a bar is skipped, so the row closes up instead of leaving a gap.
    for (UINT id : kBarRowOrder)
        if (QToolBar *bar = Bar(id))
            row.push_back(bar);
    // Bars that kBarRowOrder does not name follow at the end, in the map's order, so a newly added
    // bar still gets a place.
    for (auto &[id, bar] : m_map)
        if (std::find(std::begin(kBarRowOrder), std::end(kBarRowOrder), id) == std::end(kBarRowOrder))
            row.push_back(bar);
    for (QToolBar *bar : row) {
        // A break before a bar would start a new row there, so it has to go for the bars to share
        // one line.
        m_pFrame->removeToolBarBreak(bar);
        m_pFrame->addToolBar(Qt::TopToolBarArea, bar);
    }
}

BOOL CToolBarMap::IsBarVisible(UINT id) const
{
    const QToolBar *bar = Bar(id);
    // An unknown id counts as not visible, the same answer as for a hidden bar.
    return bar != nullptr && !bar->isHidden();
}

void CToolBarMap::ShowBar(UINT id, BOOL show)
{
    if (QToolBar *bar = Bar(id))
        bar->setVisible(show != FALSE);
}

BOOL CToolBarMap::CheckIfEqual(QAction *action, UINT id, UINT value) const
{
    // The return value says whether the tick could be set, not whether it is on. For the brush
    // action with ID_PEN as the value, the tick is cleared and the result is still TRUE.
    if (Bar(id) == nullptr || action == nullptr)
        return FALSE;
    // Compares against the command id that CreateActions stored in the action's data.
    action->setChecked(action->data().toUInt() == value);
    return TRUE;
}

QToolBar *CToolBarMap::Bar(UINT id) const
{
    // A lookup with find leaves the map alone; indexing would add an empty entry for each unknown
    // id.
    const auto found = m_map.find(id);
    return found == m_map.end() ? nullptr : found->second;
}


// ---------------------------------------------------------------------------
// CMainFrame: actions, menus and bars

void CMainFrame::CreateActions()
{
    struct Command {
        UINT id;
        const char *text; // the menu text; the tool tip comes from the string table
        bool checkable;
    };
    // An empty text means the action takes its tool tip as its text. Checkable entries are those
    // whose tick UpdateCommandUI sets. A new command needs a row here before a menu or bar can use
    // it.
    const Command commands[] = {
        {ID_CONNECT, "接続", false},
        {ID_DISCONNECT, "切断", false},
        {ID_COPY_IP, "IPｱﾄﾞﾚｽｺﾋﾟｰ", false},
        {ID_COPY_INVITE, "招待ﾘﾝｸｺﾋﾟｰ", false},
        {ID_SAVE_CANVAS, "名前を付けて保存...", false},
        {ID_PLAY_RECORDING, "記録を再生...", false},
        {ID_APP_EXIT, "ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)", false},
        {ID_FILE_BAR, "ﾌｧｲﾙﾊﾞｰ", true},
        {ID_VIEW_BAR, "ﾋﾞｭｰﾊﾞｰ", true},
        {ID_PENSTYLE_BAR, "ﾄﾞﾛｰﾂｰﾙﾊﾞｰ", true},
        {ID_TOOLS_BAR, "ﾍﾟﾝｽﾀｲﾙﾊﾞｰ", true},
        {ID_HELP_BAR, "ﾍﾙﾌﾟﾊﾞｰ", true},
        {ID_VIEW_STATUS_BAR, "ｽﾃｰﾀｽ ﾊﾞｰ", true},
        {ID_VIEW_CHATBAR, "ﾁｬｯﾄﾋﾞｭｰ", true},
        {ID_VIEW_USERBAR, "ﾕｰｻﾞﾋﾞｭｰ", true},
        {ID_SETTINGS, "設定\tF5", false},
        {ID_ACTIVE, "Active", true},
        {ID_AWAY, "Away", true},
        {ID_APP_ABOUT, "ﾊﾞｰｼﾞｮﾝ", false},
        {ID_HELP, "Help", false},
        {ID_TOGGLE_DOCKING, "", true},
        {ID_COPY_CANVAS, "", false},
        {ID_ERASE, "消去", false},
        {ID_FILL, "塗りつぶし", false},
        {ID_PEN, "", true},
        {ID_BRUSH, "", true},
        {ID_MASK, "", true},
    };
    // Builds one action and files it under its id. The frame is its Qt parent and so deletes it.
    auto make = [this](UINT id, QString text, bool checkable) {
        if (text.isEmpty())
            text = ResToolTip(id);
        auto *action = new QAction(ResIcon(id), text, this);
        // CheckIfEqual reads this id back to decide which action of a group is ticked.
        action->setData(id);
        action->setCheckable(checkable);
        action->setToolTip(ResToolTip(id));
        action->setStatusTip(ResStatusText(id));
        // The frame decides the checked state; a click only runs the command.
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        // emplace keeps the first action of an id, so a repeated id would leave the later action
        // out of reach of Action().
        m_actions.emplace(id, action);
    };
    for (const Command &c : commands)
        make(c.id, QString::fromUtf8(c.text), c.checkable);
    // Covers the whole range, both ends included, because UpdateCommandUI walks the same range and
    // uses each action without a check. The tools take their status text as their text.
    for (UINT id = ID_TOOL_FIRST; id <= ID_TOOL_LAST; ++id)
        make(id, ResStatusText(id), true);

    Action(ID_SETTINGS)->setShortcut(QKeySequence(Qt::Key_F5));
    // The canvas to the clipboard from the keyboard as well as the file bar.
    Action(ID_COPY_CANVAS)->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    Action(ID_SAVE_CANVAS)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    Action(ID_HELP)->setShortcut(QKeySequence(Qt::Key_F1));
    // With the window context the keys work whichever widget of the window has the focus.
    for (auto &[id, action] : m_actions)
        action->setShortcutContext(Qt::WindowShortcut);
}

void CMainFrame::CreateMenus()
{
    // The menus hold the same action objects as the tool bars, so enabling or ticking one shows in
    // both places. CreateActions must have run, or Action() would return null.
    QMenu *file = menuBar()->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
    file->addAction(Action(ID_CONNECT));
    file->addAction(Action(ID_DISCONNECT));
    file->addAction(Action(ID_COPY_IP));
    file->addAction(Action(ID_COPY_INVITE));
    file->addAction(Action(ID_SAVE_CANVAS));
    file->addAction(Action(ID_PLAY_RECORDING));
    file->addSeparator();
    file->addAction(Action(ID_APP_EXIT));

    QMenu *view = menuBar()->addMenu(QStringLiteral("表示(&V)"));
    QMenu *bars = view->addMenu(QStringLiteral("ﾂｰﾙ ﾊﾞｰ"));
    // The order of the menu entries is set here and is separate from the order in which the bars
    // stand.
    for (UINT id : {ID_FILE_BAR, ID_VIEW_BAR, ID_PENSTYLE_BAR, ID_TOOLS_BAR, ID_HELP_BAR})
        bars->addAction(Action(id));
    view->addAction(Action(ID_VIEW_STATUS_BAR));
    QMenu *views = view->addMenu(QStringLiteral("ﾋﾞｭｰ"));
    views->addAction(Action(ID_VIEW_CHATBAR));
    views->addAction(Action(ID_VIEW_USERBAR));

    QMenu *settings = menuBar()->addMenu(QStringLiteral("設定"));
    settings->addAction(Action(ID_SETTINGS));
    QMenu *mode = settings->addMenu(QStringLiteral("ﾓｰﾄﾞ"));
    mode->addAction(Action(ID_ACTIVE));
    mode->addAction(Action(ID_AWAY));

    QMenu *help = menuBar()->addMenu(QStringLiteral("ﾍﾙﾌﾟ(&H)"));
    help->addAction(Action(ID_APP_ABOUT));
    help->addAction(Action(ID_HELP));

    // Like the bars, a menu shows the states of the moment it opens.
    for (QMenu *menu : {file, view, bars, views, settings, mode, help})
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
}

BOOL CMainFrame::CreateToolBars()
{
    // An id of 0 in the list stands for a separator, so no command may use 0.
    auto makeBar = [this](std::initializer_list<UINT> buttons) {
        auto *bar = new QToolBar(this);
        for (UINT id : buttons) {
            if (id == 0)
                bar->addSeparator();
            else
                bar->addAction(Action(id));
        }
        return bar;
    };
    m_wndFileBar = makeBar({ID_CONNECT, ID_DISCONNECT, ID_SETTINGS, ID_COPY_CANVAS});
    m_wndViewBar = makeBar({ID_TOGGLE_DOCKING, ID_VIEW_CHATBAR, ID_VIEW_USERBAR, 0, ID_ACTIVE, ID_AWAY});
    m_wndToolsBar = makeBar({ID_TOOL_NULL, ID_TOOL_INVERSE, ID_TOOL_PICKER, ID_TOOL_FLOODFILL,
                             ID_TOOL_FREELINE, ID_TOOL_LINE, ID_TOOL_FRAME, ID_TOOL_RECT,
                             ID_TOOL_ELLIPSE_FRAME, ID_TOOL_ELLIPSE, ID_TOOL_POLYGON});
    m_wndHelpBar = makeBar({ID_APP_ABOUT, ID_HELP});

    m_toolBars.m_pFrame = this;
    m_toolBars.Add(ID_HELP_BAR, m_wndHelpBar);
    m_toolBars.Add(ID_TOOLS_BAR, m_wndToolsBar);
    m_toolBars.Add(ID_VIEW_BAR, m_wndViewBar);
    m_toolBars.Add(ID_FILE_BAR, m_wndFileBar);
    // Covers the four bars added so far. The pen-style bar joins the map afterwards, so the name,
    // title and icon size set in CreateAll do not reach it.
    if (!m_toolBars.CreateAll(this))
        return FALSE;
    if (!CreatePenStyleBar())
        return FALSE;
    // Comes last because it needs the frame that CreateAll stored and all five bars in the map.
    // Earlier, the pen-style bar would miss its place at the front of the row.
    m_toolBars.DockInRow();
    return TRUE;
}

BOOL CMainFrame::CreatePenStyleBar()
{
    // The pen-style bar (1202): the style list, erase, fill, and the pen,
    // brush and mask switches, which show the shared actions.
    CVToolBar *bar = vstyle::CreatePenStyleBar(this, [this](UINT id) { return Action(id); });
    // Without the bar the whole of CreateToolBars fails, and the row is not lined up.
    if (bar == nullptr)
        return FALSE;
    m_wndPenBar = bar;
    // The style list is no action, so its signal is turned into a command here. That way it passes
    // through OnCommand and ends with the same refresh as a click.
    connect(bar, &CVToolBar::styleCommand, this, [this] { OnCommand(ID_PENSTYLE_LIST); });
    // FALSE also when the id is taken already, since Add refuses a second bar.
    return m_toolBars.Add(ID_PENSTYLE_BAR, m_wndPenBar);
}

BOOL CMainFrame::CreateStatusBar()
{
    // QMainWindow creates its status bar on the first call to statusBar() and owns it from then
    // on.
    m_wndStatusBar = statusBar();
    m_wndStatusBar->setObjectName(QStringLiteral("StatusBar"));
    m_wndIndicator = new QLabel(LoadResString(ID_INDICATOR_ACTIVE), m_wndStatusBar);
    m_wndIndicator->setObjectName(QStringLiteral("AwayIndicator"));
    m_wndIndicator->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_wndIndicator->setAlignment(Qt::AlignCenter);
    // Room for "Active" and 16 pixels more, so the change to the shorter "Away" does not shift the
    // panes beside it.
    m_wndIndicator->setMinimumWidth(
        m_wndIndicator->fontMetrics().horizontalAdvance(QStringLiteral("Active")) + 16);
    // Where others outside the local network reach a session hosted here,
    // or why they cannot; shown while hosting. Long lines are cut rather
    // than widening the window.
    m_wndOutside = new QLabel(m_wndStatusBar);
    m_wndOutside->setObjectName(QStringLiteral("OutsideAddress"));
    // With the Ignored policy the text's length does not count towards the width the label asks
    // for.
    m_wndOutside->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_wndOutside->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_wndOutside->hide();
    m_wndSeal = new QLabel(m_wndStatusBar);
    m_wndSeal->setObjectName(QStringLiteral("SealPane"));
    m_wndSeal->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_wndSeal->hide();
    // Permanent widgets stand at the right in the order added, and temporary messages do not cover
    // them. The stretch of 1 gives this label the spare width; the other two keep the size they
    // need.
    m_wndStatusBar->addPermanentWidget(m_wndOutside, 1);
    m_wndStatusBar->addPermanentWidget(m_wndSeal);
    m_wndStatusBar->addPermanentWidget(m_wndIndicator);
    return TRUE;
}

// The user bar (103) with the user list, docked at the left.
BOOL CMainFrame::CreateUserBar()
{
    auto *bar = new QDockWidget(QStringLiteral("UserInfoView"), this);
    bar->setObjectName(QStringLiteral("UserBar"));
    bar->setWindowIcon(ResIcon(ID_VIEW_USERBAR));
    bar->setAllowedAreas(Qt::AllDockWidgetAreas);

    // One page, "ﾕｰｻﾞ", holding the user list.
    auto *tabs = new QTabWidget(bar);
    tabs->setObjectName(QStringLiteral("UserBarTabs"));
    tabs->setTabPosition(QTabWidget::South);
    tabs->setDocumentMode(true);
    m_wndUserView = new CVUserInfoView(tabs);
    // The list reaches the frame only through these callbacks. Here the two -1 centre the text in
    // the view, and TRUE keeps the message window's format instead of adding centred lines.
    m_wndUserView->m_showMessage = [this](const QString &text) { ShowMessage(text, -1, -1, TRUE); };
    m_wndUserView->m_killPlayer = [this](DPID id) { KillPlayerById(id); };
    m_wndUserView->m_allowEveryone = [this] { AllowEveryoneAgain(); };
    // Zero without an engine, so the list can ask at any time.
    m_wndUserView->m_barCount = [this] { return m_pEngine != nullptr ? m_pEngine->BarCount() : std::size_t(0); };
    m_wndUserView->m_sessionCode = [this](DPID id) { return SessionCodeOf(id); };
    tabs->addTab(m_wndUserView, ResIcon(ID_VIEW_USERBAR), QStringLiteral("ﾕｰｻﾞ"));
    bar->setWidget(tabs);

    m_wndUserBar = bar;
    addDockWidget(Qt::LeftDockWidgetArea, bar);
    // For a bar docked at the left only the width can be chosen here; its height follows from the
    // dock area.
    resizeDocks({bar}, {kUserBarDefaultSize.width()}, Qt::Horizontal);
    // From here on ControlBar finds the bar, which its show and hide command, its menu tick and
    // OnToggleDocking all depend on.
    RegisterControlBar(ID_VIEW_USERBAR, bar);
    return TRUE;
}


// ---------------------------------------------------------------------------
// Showing, hiding and docking bars

void CMainFrame::OnBarToggle(UINT id)
{
    // Goes by the bar itself and not by the action's tick, which Qt has already flipped when the
    // click arrives.
    m_toolBars.ShowBar(id, !m_toolBars.IsBarVisible(id));
}

void CMainFrame::OnToggleStatusBar()
{
    if (m_wndStatusBar != nullptr)
        m_wndStatusBar->setVisible(m_wndStatusBar->isHidden());
}

void CMainFrame::RegisterControlBar(UINT id, QWidget *bar)
{
    // A second bar under the same id replaces the first, unlike CToolBarMap::Add, which refuses
    // it.
    m_controlBars[id] = bar;
}

QWidget *CMainFrame::ControlBar(UINT id) const
{
    // Null until a bar is registered under the id; callers use that to grey out or skip its
    // command.
    const auto found = m_controlBars.find(id);
    return found == m_controlBars.end() ? nullptr : found->second;
}

void CMainFrame::OnToggleDocking()
{
    if (g_pAppState == nullptr)
        return;
    // The state before the switch: TRUE means the bars are docked now and are about to float.
    const BOOL docked = g_pAppState->m_bBarsDocked;
    auto *chat = qobject_cast<QDockWidget *>(ControlBar(ID_VIEW_CHATBAR));
    auto *user = qobject_cast<QDockWidget *>(ControlBar(ID_VIEW_USERBAR));
    // Floating bars cannot be docked by dragging; only this command docks them.
    for (QDockWidget *bar : {chat, user})
        if (bar != nullptr)
            bar->setAllowedAreas(docked ? Qt::NoDockWidgetArea : Qt::AllDockWidgetAreas);
    if (docked) {
        // Read before anything floats, because floating the chat bar changes its position. Both
        // bars move to this one point, the chat bar's old corner or the frame's own corner without
        // a chat bar.
        const QPoint at = chat != nullptr ? chat->mapToGlobal(QPoint(0, 0)) : mapToGlobal(QPoint(0, 0));
        for (QDockWidget *bar : {chat, user}) {
            if (bar != nullptr) {
                bar->setFloating(true);
                bar->move(at);
            }
        }
        // The two now lie on top of each other, so the user bar is brought to the front.
        if (user != nullptr)
            user->raise();
    } else {
        // Docking puts the bars back in their first places, the user bar at the left and the chat
        // bar at the bottom, wherever they were docked before they floated.
        if (user != nullptr) {
            user->setFloating(false);
            addDockWidget(Qt::LeftDockWidgetArea, user);
        }
        if (chat != nullptr) {
            chat->setFloating(false);
            addDockWidget(Qt::BottomDockWidgetArea, chat);
        }
    }
    // Flipped only after both bars have been handled. The refresh at the end of OnCommand then
    // sets the command's tick from it.
    g_pAppState->m_bBarsDocked = !docked;
}

void CMainFrame::OnControlBarToggle(UINT id)
{
    // Does nothing for an id without a bar. isHidden is TRUE exactly when the bar should appear,
    // so it serves as the new state.
    if (QWidget *bar = ControlBar(id))
        bar->setVisible(bar->isHidden());
}

