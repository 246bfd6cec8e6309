#include "app/MainFrame.h"

#include "app/Vok3App.h"
#include "canvas/TipWnd.h"
#include "canvas/Vok3View.h"
#include "catchup/PictureCheck.h"
#include "catchup/PictureReceiver.h"
#include "catchup/PictureSender.h"
#include "catchup/SessionCanvas.h"
#include "controls/ClrBox.h"
#include "controls/StyleCommands.h"
#include "controls/ToolBar.h"
#include "platform/PatternSet.h"
#include "platform/Profile.h"
#include "protocol/Player.h"
#include "resources/Resource.h"
#include "resources/StringTable.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

namespace
{

constexpr const char *kBarStateSection = "Vok Bars State";
// How often the tool bars' pressed and enabled states are brought up to date
// while nothing else asks for it.
constexpr int kUpdateUiMs = 200;

} // namespace

// ---------------------------------------------------------------------------
// CMainFrame: creation

CMainFrame::CMainFrame()
{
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
    SetEngine(nullptr);
}

BOOL CMainFrame::OnCreate()
{
    setDockNestingEnabled(true);
    CreateActions();
    CreateMenus();

    // Loaded once, for the canvas and for the style list alike.
    m_patterns = CPatternSet::Load((g_pAppState != nullptr ? g_pAppState->m_strModuleDir : QString()) +
                                   QStringLiteral("patterns"));
    auto *view = new CVok3View(this);
    view->Document().SetPatterns(m_patterns);
    setCentralWidget(view);

    if (!CreateSenderBar())
        return FALSE;
    if (!CreateToolBars())
        return FALSE;
    if (!CreateStatusBar())
        return FALSE;
    FillCommandExamples();
    CreateEngine();
    if (!CreateChatBar() || !CreateUserBar())
        return FALSE;
    // The settings hold the opposite of the arrangement, so this one toggle
    // makes it what the settings say.
    OnToggleDocking();
    DockSenderBar();
    if (!CreateColorBox())
        return FALSE;
    if (g_pAppState != nullptr && g_pAppState->m_bSaveBarState)
        LoadBarState();
    FillFaceIconList();
    FillRecipientList();

    OnUpdateFrameTitle(TRUE);
    UpdateCommandUI();
    m_updateTimer.start(kUpdateUiMs);
    return TRUE;
}

// The colour box, a tool window placed at the centre of the frame once the
// frame has its size (PlaceColorBox).
BOOL CMainFrame::CreateColorBox()
{
    m_pColorBox = vstyle::CreateColorBox(this);
    if (m_pColorBox != nullptr)
        m_pColorBox->SetMessageSink(m_pEngine);
    return m_pColorBox != nullptr;
}

CVClrBox *CMainFrame::ColorBox() const
{
    return m_pColorBox.data();
}

void CMainFrame::RefreshColorBox()
{
    if (m_pColorBox != nullptr)
        m_pColorBox->RefreshFromPen();
}

void CMainFrame::PlaceColorBox()
{
    // A window manager places the frame after it is shown: the box waits for
    // the frame's first exposure, when its place is known.
    QWindow *frameWindow = windowHandle();
    if (frameWindow != nullptr && !frameWindow->isExposed()) {
        frameWindow->installEventFilter(this);
        return;
    }
    if (m_pColorBox != nullptr)
        vstyle::PlaceColorBox(m_pColorBox, this);
    KeepToolWindowsAbove();
}

bool CMainFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        PlaceColorBox();
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::KeepToolWindowsAbove()
{
    // A tool window made before the frame had its own native window has no
    // owner for the window manager, which then stacks it like any other
    // window: below the frame as soon as the frame is clicked.
    QWindow *frameWindow = windowHandle();
    if (frameWindow == nullptr)
        return;
    for (QWidget *child : findChildren<QWidget *>()) {
        if (!child->isWindow() || child->windowType() != Qt::Tool || child->windowHandle() == nullptr)
            continue;
        if (child->windowHandle()->transientParent() != frameWindow)
            child->windowHandle()->setTransientParent(frameWindow);
    }
}


CCanvasDocument *CMainFrame::Document() const
{
    return m_pView != nullptr ? &m_pView->Document() : nullptr;
}

void CMainFrame::FindCanvasView()
{
    m_pView = qobject_cast<CVok3View *>(centralWidget());
    if (m_pView == nullptr)
        return;
    m_pView->SetSendEngine(m_pEngine);
    connect(m_pView, &CVok3View::toolStateChanged, this, &CMainFrame::UpdateCommandUI);
    connect(m_pView, &CVok3View::toolStateChanged, this, &CMainFrame::RefreshColorBox);
    connect(m_pView, &CVok3View::statusText, this,
            [this](const QString &text) { statusBar()->showMessage(text, 15000); });
    // Whether there is something to undo changes with every step.
    connect(&m_pView->Document(), &CCanvasDocument::changed, this, &CMainFrame::UpdateUndoActions);
    m_pView->OnInitialUpdate();
    CreateCatchUp();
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
    CloseEngine();
    // The router lets the session's port go before the program ends.
    m_pPortMapper.reset();
    // The session is closed and the engine's worker stopped before any window
    // goes: a late notification must still find the frame whole.
    delete m_wndMessage;
    m_wndMessage = nullptr;
    // The colour box hands its samples back to the state, before it is saved.
    delete m_pColorBox;
    m_pColorBox = nullptr;
}

void CMainFrame::SaveBarState()
{
    // The bars, the window's place and size, and the status bar, which the
    // bar arrangement does not hold.
    const QByteArray bars = saveState();
    const QByteArray placement = saveGeometry();
    const bool statusShown = m_wndStatusBar != nullptr && !m_wndStatusBar->isHidden();
    vplatform::AppProfile().WriteStrings(kBarStateSection, {{"Bars", bars.toHex().toUpper().toStdString()},
                                                            {"Placement", placement.toHex().toUpper().toStdString()},
                                                            {"StatusBar", statusShown ? "1" : "0"}});
}

void CMainFrame::LoadBarState()
{
    // A missing or damaged arrangement leaves the default layout.
    const vplatform::Profile profile = vplatform::AppProfile();
    if (const auto bars = profile.ReadBinary(kBarStateSection, "Bars"))
        restoreState(
            QByteArray(reinterpret_cast<const char *>(bars->data()), static_cast<qsizetype>(bars->size())));
    if (const auto placement = profile.ReadBinary(kBarStateSection, "Placement"))
        m_bPlacementRestored = restoreGeometry(QByteArray(reinterpret_cast<const char *>(placement->data()),
                                                          static_cast<qsizetype>(placement->size())));
    if (m_wndStatusBar != nullptr)
        m_wndStatusBar->setVisible(profile.ReadInt(kBarStateSection, "StatusBar", 1) != 0);
}

