// The frame's commands: status texts, the title, and the commands of the
// menus and tool bars that no more specific part of the frame owns.

#include "app/MainFrame.h"

#include "app/Vok3App.h"
#include "canvas/CanvasFile.h"
#include "canvas/TipWnd.h"
#include "canvas/Vok3View.h"
#include "controls/StyleCommands.h"
#include "controls/ToolBar.h"
#include "protocol/Player.h"
#include "resources/Resource.h"
#include "resources/StringTable.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>
#include <QToolBar>

namespace
{

// Turns command ids into actions on the window and keeps the menus and bars in step with the
// program's state. OnCommand is the one entry for clicks and shortcuts: it sorts an id by range or
// by switch, runs its handler and then calls UpdateCommandUI. That method reads the engine, the
// local player, the application state and the bars afresh, so handlers need not touch ticks
// themselves. Results reach the user through ShowMessage, which places a small text window over
// the canvas.
constexpr const char *kTitle = "Palvane The Third Generation";

// Both ends belong to the range, so the tool ids must stay consecutive with no other command's id
// between them.
bool IsTool(UINT id)
{
    return id >= ID_TOOL_FIRST && id <= ID_TOOL_LAST;
}

// The ids of the tool bars double as the commands that show and hide them, so they too must form
// one unbroken range.
bool IsBarToggle(UINT id)
{
    return id >= ID_FILE_BAR && id <= ID_HELP_BAR;
}

} // namespace

// ---------------------------------------------------------------------------
// Status texts and title

void CMainFrame::ShowMessage(const QString &text, int x, int y, BOOL keepFormat)
{
    if (m_wndMessage == nullptr)
        return;
    // The window's present format is the base. Centring is added to it unless the caller asks to
    // keep the format as it is.
    UINT format = m_wndMessage->GetTextFormat();
    if (!keepFormat)
        format |= DT_CENTER;
    m_wndMessage->SetText(text, format);
    // Only -1 for both coordinates means the middle of the view, or of the frame without a view.
    // In a view 800 wide, a text 200 wide gets x = 400 - 100 = 300. A single -1 is taken as a real
    // position.
    if (x == -1 && y == -1) {
        // Measured after SetText, so that the size is that of the new text and not of the one
        // before it.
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
    // The name goes in first, so a player called "%userCount" in a session of 3 appears in the
    // title as "3".
    title.replace(QStringLiteral("%userName"), QString::fromUtf8(g_localPlayer.GetName()));
    title.replace(QStringLiteral("%userCount"), QString::number(SessionPlayerCount()));
    title.replace(QStringLiteral("%vokTitle"), QString::fromUtf8(kTitle));
    title.replace(QStringLiteral("%ipAddress"),
                  g_pAppState != nullptr ? g_pAppState->m_strLocalIp : QString());
    return title;
}

int CMainFrame::SessionPlayerCount() const
{
    return m_pEngine != nullptr ? m_pEngine->CountPlayers() : 0;
}

void CMainFrame::OnUpdateFrameTitle(BOOL)
{
    // The argument plays no part; the title is built anew on each call. Until the application
    // state exists, the default prefix stands in for the stored one.
    setWindowTitle(BuildTitle(g_pAppState != nullptr ? g_pAppState->m_strTitlePrefix
                                                     : CVAppState::DefaultString("Title Prefix")));
}

// ---------------------------------------------------------------------------
// Commands

QAction *CMainFrame::Action(UINT id) const
{
    // Null for an id that CreateActions did not make. Callers that use the result directly rely on
    // the id being in its table or in the tool range.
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
        case ID_CONNECT:
            OnConnect();
            break;
        case ID_DISCONNECT:
            OnDisconnect();
            break;
        case ID_COPY_IP:
            OnCopyIp();
            break;
        case ID_COPY_INVITE:
            OnCopyInvite();
            break;
        case ID_COPY_CANVAS:
            OnCopyCanvas();
            break;
        case ID_SAVE_CANVAS:
            OnSaveCanvas();
            break;
        case ID_PLAY_RECORDING:
            OnPlayRecording();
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
        case ID_SETTINGS:
            OnSettings();
            break;
        case IDC_SENDER_SEND:
            OnSend();
            break;
        case IDC_SENDER_FACE:
            OnFaceIconChange();
            break;
        case IDC_SENDER_RECIPIENT:
            OnRecipientChange();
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
    // Runs after unknown ids as well. Qt flips a checkable action on the click itself, so this
    // puts back the tick that matches the real state when a command changed nothing.
    UpdateCommandUI();
}

void CMainFrame::UpdateCommandUI()
{
    // Before CreateActions has run, Action() would give null for each id used below. Once the map
    // is filled, every id named here must be in it.
    if (m_actions.empty())
        return;
    const BOOL inSession = m_pEngine != nullptr && m_pEngine->m_bInSession;
    const bool playing = IsPlayingRecording();
    UpdateSealPane();
    // Connecting and playing a recording exclude each other: both are open only when there is
    // neither a session nor a playback.
    Action(ID_CONNECT)->setEnabled(!inSession && !playing);
    Action(ID_DISCONNECT)->setEnabled(inSession);
    Action(ID_PLAY_RECORDING)->setEnabled(!inSession && !playing);
    if (g_pAppState != nullptr)
        Action(ID_TOGGLE_DOCKING)->setChecked(g_pAppState->m_bBarsDocked != FALSE);

    const CVPenData &pen = g_localPlayer.m_pen;
    // CheckIfEqual ticks the action whose id equals the pen's tool and clears the others. It
    // returns FALSE only when it could not set the tick, as when the tools bar is missing, and
    // then the tick is cleared here.
    for (UINT id = ID_TOOL_FIRST; id <= ID_TOOL_LAST; ++id)
        if (!m_toolBars.CheckIfEqual(Action(id), ID_TOOLS_BAR, pen.m_tool.GetValue()))
            Action(id)->setChecked(false);
    // The pen mode is turned into one of the two ids, so exactly one of pen and brush is ticked
    // while the bar exists. In brush mode the value is ID_BRUSH, which clears the pen.
    for (UINT id : {ID_PEN, ID_BRUSH})
        if (!m_toolBars.CheckIfEqual(Action(id), ID_PENSTYLE_BAR, pen.m_bPenMode ? ID_PEN : ID_BRUSH))
            Action(id)->setChecked(false);
    Action(ID_MASK)->setChecked(pen.m_bMask != FALSE);

    // One flag drives both ticks and the indicator's text, so Active and Away can never both be
    // ticked.
    const bool active = g_localPlayer.m_bActive != FALSE;
    Action(ID_ACTIVE)->setChecked(active);
    Action(ID_AWAY)->setChecked(!active);
    if (m_wndIndicator != nullptr)
        m_wndIndicator->setText(active ? LoadResString(ID_INDICATOR_ACTIVE) : QStringLiteral("Away"));

    for (UINT id = ID_FILE_BAR; id <= ID_HELP_BAR; ++id)
        Action(id)->setChecked(m_toolBars.IsBarVisible(id));
    // isHidden looks at the bar's own setting, so a bar counts as shown even while the frame
    // itself is hidden.
    Action(ID_VIEW_STATUS_BAR)->setChecked(m_wndStatusBar != nullptr && !m_wndStatusBar->isHidden());
    for (UINT id : {ID_VIEW_CHATBAR, ID_VIEW_USERBAR}) {
        QWidget *bar = ControlBar(id);
        // A bar not registered yet has its command greyed out and unticked.
        Action(id)->setEnabled(bar != nullptr);
        Action(id)->setChecked(bar != nullptr && !bar->isHidden());
    }
}

void CMainFrame::OnCopyCanvas()
{
    if (m_pView == nullptr)
        return;
    // The whole canvas at its real size.
    ShowMessageRes(m_pView->CopyCanvasToClipboard(nullptr) ? IDS_CANVAS_COPIED : IDS_COPY_FAILED);
}

void CMainFrame::OnSaveCanvas()
{
    if (m_pView == nullptr)
        return;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("名前を付けて保存"),
                                                      QDir::home().filePath(QStringLiteral("canvas.png")),
                                                      QStringLiteral("PNG (*.png);;BMP (*.bmp)"));
    // The path is empty when the dialog was cancelled; then nothing is saved and no message
    // appears.
    if (!path.isEmpty())
        SaveCanvasAs(path);
}

BOOL CMainFrame::SaveCanvasAs(const QString &path)
{
    if (m_pView == nullptr)
        return FALSE;
    QString error;
    // On failure the reason comes back in error and is what the user sees. Either way the result
    // is shown here, so callers need no message of their own.
    if (!SaveCanvasImage(m_pView->Canvas(), path, &error)) {
        ShowMessage(error);
        return FALSE;
    }
    ShowMessage(QStringLiteral("Saved %1.").arg(QFileInfo(path).fileName()));
    return TRUE;
}

void CMainFrame::OnErase()
{
    // Erasing and filling are the same call; only the second argument tells them apart, FALSE here
    // and TRUE in OnFill.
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
        m_pView->SetLocalTool(id);
}

void CMainFrame::OnPenStyle()
{
    // qobject_cast gives null when the bar is missing or is not a CVToolBar.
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
    // Unlike the handlers above, this does not wait for a view; it depends on the engine alone.
    vstyle::SendPenData(m_pEngine);
}

