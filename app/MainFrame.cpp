#include "app/MainFrame.h"

#include "app/Vok3App.h"
#include "canvas/TipWnd.h"
#include "canvas/Vok3View.h"
#include "controls/ClrBox.h"
#include "controls/StyleCommands.h"
#include "controls/ToolBar.h"
#include "platform/Profile.h"
#include "resources/Resource.h"
#include "resources/StringTable.h"
#include "session/DirectPlayThread.h"
#include "session/Player.h"
#include "settings/AppState.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

#include <algorithm>
#include <functional>
#include <limits>
#include <span>
#include <vector>

CMainFrame *g_pMainFrame = nullptr;

namespace
{

constexpr const char *kTitle = "Palvane The Third Generation";
constexpr const char *kBarStateSection = "Vok Bars State";
constexpr const char *kAwayText = "[Away Mode]\nYou are now in away mode.\nUsers will see your status away.";
// How often the tool bars' pressed and enabled states are brought up to date
// while nothing else asks for it.
constexpr int kUpdateUiMs = 200;

// The order in which the bars of one row stand, left to right.
const UINT kBarRowOrder[] = {ID_PENSTYLE_BAR, ID_FILE_BAR, ID_VIEW_BAR, ID_TOOLS_BAR, ID_HELP_BAR};

// The session engine's worker copies the local record, so it changes only
// under the roster lock.
void ChangeLocalPlayer(const std::function<void(CVPlayer &)> &change)
{
    if (g_pAppState == nullptr) {
        change(g_localPlayer);
        return;
    }
    const auto lock = g_pAppState->LockRoster();
    change(g_localPlayer);
}

bool IsTool(UINT id)
{
    return id >= ID_TOOL_FIRST && id <= ID_TOOL_LAST;
}

bool IsBarToggle(UINT id)
{
    return id >= ID_FILE_BAR && id <= ID_HELP_BAR;
}

} // namespace

// ---------------------------------------------------------------------------
// CToolBarMap

BOOL CToolBarMap::Add(UINT id, QToolBar *bar)
{
    if (bar == nullptr || m_map.count(id) != 0)
        return FALSE;
    m_map.emplace(id, bar);
    return TRUE;
}

BOOL CToolBarMap::CreateAll(QMainWindow *frame)
{
    if (frame == nullptr)
        frame = m_pFrame;
    if (frame == nullptr)
        return FALSE;
    for (auto &[id, bar] : m_map) {
        bar->setObjectName(QStringLiteral("ToolBar%1").arg(id));
        bar->setWindowTitle(LoadResString(id));
        bar->setIconSize(QSize(16, 16));
        bar->setAllowedAreas(Qt::AllToolBarAreas);
        frame->addToolBar(Qt::TopToolBarArea, bar);
    }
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
    for (UINT id : kBarRowOrder)
        if (QToolBar *bar = Bar(id))
            row.push_back(bar);
    for (auto &[id, bar] : m_map)
        if (std::find(std::begin(kBarRowOrder), std::end(kBarRowOrder), id) == std::end(kBarRowOrder))
            row.push_back(bar);
    for (QToolBar *bar : row) {
        m_pFrame->removeToolBarBreak(bar);
        m_pFrame->addToolBar(Qt::TopToolBarArea, bar);
    }
}

BOOL CToolBarMap::IsBarVisible(UINT id) const
{
    const QToolBar *bar = Bar(id);
    return bar != nullptr && !bar->isHidden();
}

void CToolBarMap::ShowBar(UINT id, BOOL show)
{
    if (QToolBar *bar = Bar(id))
        bar->setVisible(show != FALSE);
}

BOOL CToolBarMap::CheckIfEqual(QAction *action, UINT id, UINT value) const
{
    if (Bar(id) == nullptr || action == nullptr)
        return FALSE;
    action->setChecked(action->data().toUInt() == value);
    return TRUE;
}

QToolBar *CToolBarMap::Bar(UINT id) const
{
    const auto found = m_map.find(id);
    return found == m_map.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------------------
// CMainFrame: creation

CMainFrame::CMainFrame()
{
    g_pMainFrame = this;
    InitResources();
    setObjectName(QStringLiteral("MainFrame"));
    setWindowIcon(ResIcon(IDR_MAINFRAME));

    connect(&m_awayTimer, &QTimer::timeout, this, [this] { OnTimer(static_cast<int>(m_nAwayTimer)); });
    connect(&m_updateTimer, &QTimer::timeout, this, &CMainFrame::UpdateCommandUI);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { OnActivateApp(state == Qt::ApplicationActive); });
}

CMainFrame::~CMainFrame()
{
    OnDestroy();
    delete m_pEngine;
    m_pEngine = nullptr;
    // Nothing may reach a frame that is gone.
    if (g_pMainFrame == this)
        g_pMainFrame = nullptr;
}

BOOL CMainFrame::OnCreate()
{
    setDockNestingEnabled(true);
    CreateActions();
    CreateMenus();

    setCentralWidget(new CVok3View(this));

    if (!CreateSenderBar())
        return FALSE;
    if (!CreateToolBars())
        return FALSE;
    if (!CreateStatusBar())
        return FALSE;
    CreateEngine();
    if (!CreateChatBar() || !CreateUserBar())
        return FALSE;
    // The settings hold the opposite of the arrangement, so this one toggle
    // makes it what the settings say.
    OnToggleDocking();
    if (!CreateColorBox())
        return FALSE;
    if (g_pAppState != nullptr && g_pAppState->m_bSaveBarState)
        LoadBarState();

    OnUpdateFrameTitle(TRUE);
    UpdateCommandUI();
    m_updateTimer.start(kUpdateUiMs);
    return TRUE;
}

void CMainFrame::CreateActions()
{
    struct Command {
        UINT id;
        const char *text; // the menu text; the tool tip comes from the string table
        bool checkable;
    };
    const Command commands[] = {
        {ID_CONNECT, "接続", false},
        {ID_DISCONNECT, "切断", false},
        {ID_COPY_IP, "IPｱﾄﾞﾚｽｺﾋﾟｰ", false},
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
    auto make = [this](UINT id, QString text, bool checkable) {
        if (text.isEmpty())
            text = ResToolTip(id);
        auto *action = new QAction(ResIcon(id), text, this);
        action->setData(id);
        action->setCheckable(checkable);
        action->setToolTip(ResToolTip(id));
        action->setStatusTip(ResStatusText(id));
        // The frame decides the checked state; a click only runs the command.
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        m_actions.emplace(id, action);
    };
    for (const Command &c : commands)
        make(c.id, QString::fromUtf8(c.text), c.checkable);
    for (UINT id = ID_TOOL_FIRST; id <= ID_TOOL_LAST; ++id)
        make(id, ResStatusText(id), true);

    Action(ID_SETTINGS)->setShortcut(QKeySequence(Qt::Key_F5));
    Action(ID_HELP)->setShortcut(QKeySequence(Qt::Key_F1));
    for (auto &[id, action] : m_actions)
        action->setShortcutContext(Qt::WindowShortcut);
}

void CMainFrame::CreateMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
    file->addAction(Action(ID_CONNECT));
    file->addAction(Action(ID_DISCONNECT));
    file->addAction(Action(ID_COPY_IP));
    file->addSeparator();
    file->addAction(Action(ID_APP_EXIT));

    QMenu *view = menuBar()->addMenu(QStringLiteral("表示(&V)"));
    QMenu *bars = view->addMenu(QStringLiteral("ﾂｰﾙ ﾊﾞｰ"));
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
    if (!m_toolBars.CreateAll(this))
        return FALSE;
    if (!CreatePenStyleBar())
        return FALSE;
    m_toolBars.DockInRow();
    return TRUE;
}

BOOL CMainFrame::CreatePenStyleBar()
{
    // The pen-style bar (1202): the style list, erase, fill, and the pen,
    // brush and mask switches, which show the shared actions.
    CVToolBar *bar = vstyle::CreatePenStyleBar(this);
    if (bar == nullptr)
        return FALSE;
    m_wndPenBar = bar;
    connect(bar, &CVToolBar::styleCommand, this, [this] { OnCommand(ID_PENSTYLE_LIST); });
    return m_toolBars.Add(ID_PENSTYLE_BAR, m_wndPenBar);
}

BOOL CMainFrame::CreateStatusBar()
{
    m_wndStatusBar = statusBar();
    m_wndStatusBar->setObjectName(QStringLiteral("StatusBar"));
    m_wndIndicator = new QLabel(LoadResString(ID_INDICATOR_ACTIVE), m_wndStatusBar);
    m_wndIndicator->setObjectName(QStringLiteral("AwayIndicator"));
    m_wndIndicator->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_wndIndicator->setAlignment(Qt::AlignCenter);
    m_wndIndicator->setMinimumWidth(
        m_wndIndicator->fontMetrics().horizontalAdvance(QStringLiteral("Active")) + 16);
    m_wndStatusBar->addPermanentWidget(m_wndIndicator);
    return TRUE;
}

// The message-sender bar, docked at the top or bottom.
BOOL CMainFrame::CreateSenderBar()
{
    return TRUE;
}

// The chat bar (104), docked at the bottom; registered with RegisterControlBar.
BOOL CMainFrame::CreateChatBar()
{
    return TRUE;
}

// The user bar (103) with the user list, docked at the left.
BOOL CMainFrame::CreateUserBar()
{
    return TRUE;
}

// The colour box, a tool window placed at the centre of the frame.
BOOL CMainFrame::CreateColorBox()
{
    return vstyle::CreateColorBox(this) != nullptr;
}

// The session engine. The frame owns it and deletes it last; without one
// every command that would send does nothing.
void CMainFrame::CreateEngine() {}

void CMainFrame::FindCanvasView()
{
    m_pView = qobject_cast<CVok3View *>(centralWidget());
    if (m_pView == nullptr)
        return;
    m_pView->OnInitialUpdate();
    if (auto *bar = qobject_cast<CVToolBar *>(m_wndPenBar))
        bar->FillStyles(g_localPlayer.m_pen);
}

BOOL CMainFrame::CreateMessageWindow(const QString &startupText)
{
    if (m_pView == nullptr)
        return FALSE;
    delete m_wndMessage;
    m_wndMessage = new CVTipWnd();
    if (!m_wndMessage->Create(QStringLiteral("MessageWnd"), m_pView->viewport())) {
        delete m_wndMessage;
        m_wndMessage = nullptr;
        return FALSE;
    }
    m_wndMessage->SetTextColor(0x00FFFFFF);
    m_wndMessage->SetBkColor(0x00787878);
    m_wndMessage->SetAutoHide(3);
    m_wndMessage->SetTextFont(14, g_pAppState != nullptr ? g_pAppState->m_strTrackerFont : QString());
    ShowMessage(startupText, -1, -1, FALSE);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Closing

void CMainFrame::closeEvent(QCloseEvent *event)
{
    if (g_pAppState != nullptr && g_pAppState->m_bSaveBarState)
        SaveBarState();
    StopAwayTimer();
    event->accept();
    OnDestroy();
}

void CMainFrame::OnDestroy()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = TRUE;
    m_updateTimer.stop();
    StopAwayTimer();
    // The session is closed and the engine's worker stopped before any window
    // goes: a late notification must still find the frame whole.
    delete m_wndMessage;
    m_wndMessage = nullptr;
    // The colour box hands its samples back to the state, before it is saved.
    delete vstyle::ColorBox();
}

void CMainFrame::SaveBarState()
{
    vplatform::Profile profile = vplatform::AppProfile();
    const QByteArray bars = saveState();
    const QByteArray placement = saveGeometry();
    profile.WriteBinary(kBarStateSection, "Bars",
                        std::span(reinterpret_cast<const std::uint8_t *>(bars.constData()), bars.size()));
    profile.WriteBinary(
        kBarStateSection, "Placement",
        std::span(reinterpret_cast<const std::uint8_t *>(placement.constData()), placement.size()));
}

void CMainFrame::LoadBarState()
{
    // A missing or damaged arrangement leaves the default layout.
    const vplatform::Profile profile = vplatform::AppProfile();
    if (const auto bars = profile.ReadBinary(kBarStateSection, "Bars"))
        restoreState(
            QByteArray(reinterpret_cast<const char *>(bars->data()), static_cast<qsizetype>(bars->size())));
    if (const auto placement = profile.ReadBinary(kBarStateSection, "Placement"))
        restoreGeometry(QByteArray(reinterpret_cast<const char *>(placement->data()),
                                   static_cast<qsizetype>(placement->size())));
}

// ---------------------------------------------------------------------------
// Status texts and title

void CMainFrame::ShowMessage(const QString &text, int x, int y, BOOL keepFormat)
{
    if (m_wndMessage == nullptr)
        return;
    UINT format = m_wndMessage->GetTextFormat();
    if (!keepFormat)
        format |= DT_CENTER;
    m_wndMessage->SetText(text, format);
    if (x == -1 && y == -1) {
        const QSize size = m_wndMessage->GetTipSize();
        const QRect r = m_pView != nullptr ? m_pView->viewport()->rect() : rect();
        const int left = r.x();
        const int right = r.x() + r.width(); // exclusive, as the client rectangle's
        const int top = r.y();
        const int bottom = r.y() + r.height();
        x = (left + right) / 2 - size.width() / 2;
        y = (top + bottom) / 2 - size.height() / 2;
    }
    m_wndMessage->MoveTo(x, y);
    m_wndMessage->Show(TRUE);
}

void CMainFrame::ShowMessageRes(UINT id, int x, int y, BOOL keepFormat)
{
    ShowMessage(LoadResString(id), x, y, keepFormat);
}

QString CMainFrame::BuildTitle(const QString &prefix) const
{
    // Each step replaces what the steps before it left, including any
    // placeholder a replacement brought in.
    QString title = prefix;
    title.replace(QStringLiteral("%userName"), QString::fromUtf8(g_localPlayer.GetName()));
    title.replace(QStringLiteral("%userCount"), QString::number(SessionPlayerCount()));
    title.replace(QStringLiteral("%vokTitle"), QString::fromUtf8(kTitle));
    title.replace(QStringLiteral("%ipAddress"),
                  g_pAppState != nullptr ? g_pAppState->m_strLocalIp : QString());
    return title;
}

int CMainFrame::SessionPlayerCount() const
{
    // Nobody is counted outside a session.
    return 0;
}

void CMainFrame::OnUpdateFrameTitle(BOOL)
{
    setWindowTitle(BuildTitle(g_pAppState != nullptr ? g_pAppState->m_strTitlePrefix
                                                     : QStringLiteral("%vokTitle [%userName]")));
}

// ---------------------------------------------------------------------------
// Commands

QAction *CMainFrame::Action(UINT id) const
{
    const auto found = m_actions.find(id);
    return found == m_actions.end() ? nullptr : found->second;
}

void CMainFrame::OnCommand(UINT id)
{
    if (IsTool(id))
        OnTool(id);
    else if (IsBarToggle(id))
        OnBarToggle(id);
    else
        switch (id) {
        case ID_COPY_IP:
            OnCopyIp();
            break;
        case ID_COPY_CANVAS:
            OnCopyCanvas();
            break;
        case ID_ERASE:
            OnErase();
            break;
        case ID_FILL:
            OnFill();
            break;
        case ID_PENSTYLE_LIST:
            OnPenStyle();
            break;
        case ID_PEN:
        case ID_BRUSH:
            OnPenOrBrush(id);
            break;
        case ID_MASK:
            OnMask();
            break;
        case ID_ACTIVE:
            OnActive();
            break;
        case ID_AWAY:
            OnAway();
            break;
        case ID_VIEW_STATUS_BAR:
            OnToggleStatusBar();
            break;
        case ID_VIEW_CHATBAR:
        case ID_VIEW_USERBAR:
            OnControlBarToggle(id);
            break;
        case ID_TOGGLE_DOCKING:
            OnToggleDocking();
            break;
        case ID_APP_ABOUT:
            if (g_pApp != nullptr)
                g_pApp->OnAppAbout();
            break;
        case ID_HELP:
            if (g_pApp != nullptr)
                g_pApp->OnHelp();
            break;
        case ID_APP_EXIT:
            close();
            break;
        default:
            break;
        }
    UpdateCommandUI();
}

void CMainFrame::UpdateCommandUI()
{
    if (m_actions.empty())
        return;
    const BOOL inSession = m_pEngine != nullptr && m_pEngine->m_bInSession;
    Action(ID_CONNECT)->setEnabled(!inSession);
    Action(ID_DISCONNECT)->setEnabled(inSession);
    if (g_pAppState != nullptr)
        Action(ID_TOGGLE_DOCKING)->setChecked(g_pAppState->m_bBarsDocked != FALSE);

    const CVPenData &pen = g_localPlayer.m_pen;
    for (UINT id = ID_TOOL_FIRST; id <= ID_TOOL_LAST; ++id)
        if (!m_toolBars.CheckIfEqual(Action(id), ID_TOOLS_BAR, pen.m_tool.GetValue()))
            Action(id)->setChecked(false);
    for (UINT id : {ID_PEN, ID_BRUSH})
        if (!m_toolBars.CheckIfEqual(Action(id), ID_PENSTYLE_BAR, pen.m_bPenMode ? ID_PEN : ID_BRUSH))
            Action(id)->setChecked(false);
    Action(ID_MASK)->setChecked(pen.m_bMask != FALSE);

    const bool active = g_localPlayer.m_bActive != FALSE;
    Action(ID_ACTIVE)->setChecked(active);
    Action(ID_AWAY)->setChecked(!active);
    if (m_wndIndicator != nullptr)
        m_wndIndicator->setText(active ? LoadResString(ID_INDICATOR_ACTIVE) : QStringLiteral("Away"));

    for (UINT id = ID_FILE_BAR; id <= ID_HELP_BAR; ++id)
        Action(id)->setChecked(m_toolBars.IsBarVisible(id));
    Action(ID_VIEW_STATUS_BAR)->setChecked(m_wndStatusBar != nullptr && !m_wndStatusBar->isHidden());
    for (UINT id : {ID_VIEW_CHATBAR, ID_VIEW_USERBAR}) {
        QWidget *bar = ControlBar(id);
        Action(id)->setEnabled(bar != nullptr);
        Action(id)->setChecked(bar != nullptr && !bar->isHidden());
    }
}

void CMainFrame::OnCopyIp()
{
    const QString ip = g_pApp != nullptr ? g_pApp->GetHostAddress() : QString();
    if (ip.isEmpty()) {
        ShowMessageRes(IDS_PLUGIN_ERROR);
        return;
    }
    if (CVok3App::CopyTextToClipboard(ip))
        ShowMessageRes(IDS_CLIPBOARD_TEXT_OK);
}

void CMainFrame::OnCopyCanvas()
{
    if (m_pView == nullptr)
        return;
    // The whole canvas at its real size.
    ShowMessageRes(m_pView->CopyCanvasToClipboard(nullptr) ? IDS_CANVAS_COPIED : IDS_COPY_FAILED);
}

void CMainFrame::OnErase()
{
    if (m_pView != nullptr)
        m_pView->EraseAll(&g_localPlayer, FALSE, TRUE);
}

void CMainFrame::OnFill()
{
    if (m_pView != nullptr)
        m_pView->EraseAll(&g_localPlayer, TRUE, TRUE);
}

void CMainFrame::OnTool(UINT id)
{
    if (m_pView != nullptr)
        ChangeLocalPlayer([id](CVPlayer &local) { local.m_pen.m_tool = id; });
}

void CMainFrame::OnPenStyle()
{
    if (m_pView != nullptr)
        vstyle::OnPenStyle(qobject_cast<CVToolBar *>(m_wndPenBar), m_pEngine);
}

void CMainFrame::OnPenOrBrush(UINT id)
{
    if (m_pView != nullptr)
        vstyle::OnPenOrBrush(id, qobject_cast<CVToolBar *>(m_wndPenBar));
}

void CMainFrame::OnMask()
{
    if (m_pView != nullptr)
        vstyle::OnMask(m_pEngine);
}

void CMainFrame::SendPenData()
{
    vstyle::SendPenData(m_pEngine);
}

void CMainFrame::OnBarToggle(UINT id)
{
    m_toolBars.ShowBar(id, !m_toolBars.IsBarVisible(id));
}

void CMainFrame::OnToggleStatusBar()
{
    if (m_wndStatusBar != nullptr)
        m_wndStatusBar->setVisible(m_wndStatusBar->isHidden());
}

void CMainFrame::RegisterControlBar(UINT id, QWidget *bar)
{
    m_controlBars[id] = bar;
}

QWidget *CMainFrame::ControlBar(UINT id) const
{
    const auto found = m_controlBars.find(id);
    return found == m_controlBars.end() ? nullptr : found->second;
}

void CMainFrame::OnToggleDocking()
{
    if (g_pAppState == nullptr)
        return;
    const BOOL docked = g_pAppState->m_bBarsDocked;
    auto *chat = qobject_cast<QDockWidget *>(ControlBar(ID_VIEW_CHATBAR));
    auto *user = qobject_cast<QDockWidget *>(ControlBar(ID_VIEW_USERBAR));
    // Floating bars cannot be docked by dragging; only this command docks them.
    for (QDockWidget *bar : {chat, user})
        if (bar != nullptr)
            bar->setAllowedAreas(docked ? Qt::NoDockWidgetArea : Qt::AllDockWidgetAreas);
    if (docked) {
        const QPoint at = chat != nullptr ? chat->mapToGlobal(QPoint(0, 0)) : mapToGlobal(QPoint(0, 0));
        for (QDockWidget *bar : {chat, user}) {
            if (bar != nullptr) {
                bar->setFloating(true);
                bar->move(at);
            }
        }
        if (user != nullptr)
            user->raise();
    } else {
        if (user != nullptr) {
            user->setFloating(false);
            addDockWidget(Qt::LeftDockWidgetArea, user);
        }
        if (chat != nullptr) {
            chat->setFloating(false);
            addDockWidget(Qt::BottomDockWidgetArea, chat);
        }
    }
    g_pAppState->m_bBarsDocked = !docked;
}

void CMainFrame::OnControlBarToggle(UINT id)
{
    if (QWidget *bar = ControlBar(id))
        bar->setVisible(bar->isHidden());
}

// ---------------------------------------------------------------------------
// Away mode

void CMainFrame::SetAwayState(BOOL active, BOOL notify, BOOL manual)
{
    m_bManualAway = active ? FALSE : manual;
    if (!notify)
        return;
    ChangeLocalPlayer([active](CVPlayer &local) { local.m_bActive = active; });
    if (m_wndMessage != nullptr) {
        if (active) {
            m_wndMessage->SetPinned(FALSE);
        } else {
            // The notice stays until the participant is back.
            m_wndMessage->SetPinned(TRUE);
            ShowMessage(QString::fromUtf8(kAwayText));
        }
    }
    AnnounceUserState();
    UpdateCommandUI();
}

void CMainFrame::AnnounceUserState()
{
    // The others learn the new state from the session engine; without a
    // session there is nobody to tell.
}

void CMainFrame::StopAwayTimer()
{
    m_awayTimer.stop();
    m_nAwayTimer = 0;
}

void CMainFrame::OnActivateApp(BOOL active)
{
    // A period that is not a positive number of minutes means "never away".
    if (m_bManualAway || g_pAppState == nullptr || g_pAppState->m_nAwayMinutes <= 0)
        return;
    if (active) {
        StopAwayTimer();
        SetAwayState(TRUE, TRUE, FALSE);
    } else {
        SetAwayState(FALSE, FALSE, FALSE);
        if (m_nAwayTimer == 0) {
            const long long ms = static_cast<long long>(g_pAppState->m_nAwayMinutes) * 60000;
            m_awayTimer.start(static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max())));
            m_nAwayTimer = static_cast<UINT>(m_awayTimer.timerId());
        }
    }
}

void CMainFrame::OnTimer(int id)
{
    if (m_nAwayTimer != 0 && static_cast<UINT>(id) == m_nAwayTimer) {
        SetAwayState(FALSE, TRUE, FALSE);
        StopAwayTimer();
    }
}

void CMainFrame::OnActive()
{
    StopAwayTimer();
    SetAwayState(TRUE, TRUE, TRUE);
}

void CMainFrame::OnAway()
{
    SetAwayState(FALSE, TRUE, TRUE);
}
