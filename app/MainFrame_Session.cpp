// The frame and the session: connecting and leaving, the version check, the
// host's removal of a player, and the dispatch of the session engine's events
// and of the messages it queues.

#include "app/MainFrame.h"

#include "app/CursorGlideLoader.h"
#include "canvas/Vok3View.h"
#include "catchup/PictureReceiver.h"
#include "catchup/PictureSender.h"
#include "catchup/PictureCheck.h"
#include "catchup/SessionCanvas.h"
#include "chat/ChatView.h"
#include "chat/SenderBar.h"
#include "controls/ClrBox.h"
#include "controls/StyleCommands.h"
#include "dxcheck/DxVersion.h"
#include "netplay/EnetDirectPlay.h"
#include "protocol/Messages.h"
#include "protocol/Player.h"
#include "resources/Resource.h"
#include "resources/StringTable.h"
#include "session/ConnectionDlg.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"
#include "users/UserInfoView.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{

// Takes the frame into and out of a session and turns what the engine reports into changes of the
// window, the roster and the canvas. Connecting runs from OnConnect through the dialog to
// AfterConnect and OnSessionOpened. From then on event() receives the engine's events: queued
// messages go in order to the session canvas, the rest to OnSessionEvent. Leaving and losing the
// connection both end the catch-up, the order and the port mapping. The engine pointer is shared
// with the colour box and the view, so it is exchanged only in SetEngine.
constexpr const char *kRefusedText = "You were refused to join the session.\nThe session might be full.";
constexpr const char *kConnectErrorText = "Unknown Connection Error.\nMake sure your DirectX version.";
constexpr const char *kLeaveQuestion = "Sure to leave?";
constexpr const char *kOtherVersionText =
    "This session needs another version of the program (this program speaks version %1).";
constexpr const char *kWrongPasswordText = "Wrong password.";
constexpr const char *kSentAwayText =
    "You were refused to join the session.\nThe host has sent this address away from it.";
constexpr const char *kTryLaterText =
    "Too many wrong passwords came from this address.\nWait a minute before you try again.";
constexpr const char *kDesktopRefusedText =
    "%1 tried to move your window or cursor; your settings do not allow it.";
constexpr const char *kToolRefusedText = "%1 tried to change your tool; your settings do not allow it.";
// The status bar names a refused sender no more often than this.
constexpr auto kDesktopRefusalNoteEvery = std::chrono::minutes(1);
constexpr const char *kCannotHostText =
    "Could not open a session here.\nUDP port %1 is in use by another program\nor cannot be opened.";

// With available set, the area leaves out what the desktop reserves, such as a taskbar; otherwise
// it is the whole screen. Without a screen both answers are 1024 x 768, so callers always have a
// usable size.
QRect PrimaryScreenRect(bool available)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return QRect(0, 0, 1024, 768);
    return available ? screen->availableGeometry() : screen->geometry();
}

} // namespace

void CMainFrame::CreateEngine()
{
    ThreadSetup setup;
    setup.notifyWindow = this;
    setup.notifyMsg = WM_SESSIONEVENT;
    SetEngine(new CVDirectPlayThread(setup));
}

void CMainFrame::SetEngine(CVDirectPlayThread *engine)
{
    // Setting the same engine again must do nothing: the steps below would delete it and then
    // store the dead pointer.
    if (engine == m_pEngine)
        return;
    // The old engine is closed and its worker stopped before the tap is taken off and the object
    // deleted, so the worker is not running in an engine that is being destroyed.
    CloseEngine();
    if (m_pEngine != nullptr)
        m_pEngine->SetSendTap(nullptr);
    delete m_pEngine;
    m_pEngine = engine;
    if (m_pEngine != nullptr)
        m_pEngine->m_hNotifyWnd = this;
    // Everyone who holds the engine gets the new pointer, null included; otherwise the colour box
    // and the view would go on sending through the deleted one.
    TapOwnSends(m_pEngine);
    if (m_pColorBox != nullptr)
        m_pColorBox->SetMessageSink(m_pEngine);
    if (m_pView != nullptr)
        m_pView->SetSendEngine(m_pEngine);
}

void CMainFrame::CloseEngine()
{
    if (m_pEngine == nullptr)
        return;
    StopPortMapping();
    // Before any window goes: the session is closed and the worker has
    // ended, so no late event finds half a frame.
    m_pEngine->CloseSession();
    m_pEngine->Stop(vplatform::Event::kInfinite);
    WaitForCursorGlide();
}

bool CMainFrame::event(QEvent *event)
{
    // The type check is what makes the static_cast valid. A queued-message event carries its
    // content in Messages(), every other code in Param(). Events of other types go on to
    // QMainWindow.
    if (event->type() == CSessionEvent::EventType()) {
        auto *session = static_cast<CSessionEvent *>(event);
        if (session->Code() == SE_MESSAGE_QUEUED)
            OnMessagesReceived(session->Messages());
        else
            OnSessionEvent(static_cast<WPARAM>(session->Code()), session->Param());
        return true;
    }
    return QMainWindow::event(event);
}

// ---------------------------------------------------------------------------
// Connecting and leaving

BOOL CMainFrame::CheckDirectXVersion()
{
    // With the check turned off, or no settings to ask, connecting goes ahead and the status bar
    // says that the check was skipped.
    if (g_pAppState == nullptr || !g_pAppState->m_bCheckDirectX) {
        statusBar()->showMessage(QString::fromUtf8(kDxCheckSkippedText));
        return TRUE;
    }
    statusBar()->showMessage(QString::fromUtf8(kDxCheckRunningText));
    DWORD version = 0;
    DWORD platform = 0;
    GetDXVersion(&version, &platform);
    statusBar()->showMessage(QString::fromUtf8(DxVersionStatusText(version)));
    if (!DxVersionAllowsConnect(version)) {
        ShowMessageRes(IDS_OLD_DIRECTX);
        return FALSE;
    }
    return TRUE;
}

void CMainFrame::OnConnect()
{
    if (m_pEngine == nullptr || m_pEngine->m_bInSession)
        return;
    if (IsPlayingRecording()) {
        ShowMessage(QStringLiteral("A recording is playing: close its player before connecting."));
        return;
    }
    if (!CheckDirectXVersion())
        return;
    CVConnectionDlg dialog(m_pEngine, this);
    AfterConnect(dialog.exec() == QDialog::Accepted);
}

BOOL CMainFrame::AfterConnect(BOOL opened)
{
    if (opened)
        return OnSessionOpened();
    // The reason is the engine's last result. Without an engine DPERR_INVALIDOBJECT stands in,
    // which ConnectFailureText has no case for, so the general connection error is shown.
    ShowMessage(ConnectFailureText(m_pEngine != nullptr ? m_pEngine->m_hrLast.load() : DPERR_INVALIDOBJECT));
    OnUpdateFrameTitle(TRUE);
    UpdateCommandUI();
    return FALSE;
}

BOOL CMainFrame::OnSessionOpened()
{
    // Everything that follows depends on the local player. If it cannot be created, neither the
    // order, the catch-up nor the port mapping is started, and the caller gets FALSE.
    const BOOL created = m_pEngine != nullptr && m_pEngine->CreateLocalPlayer();
    // Before anything that arrives is handled: the canvas follows the
    // host's order from here, and a joiner holds what comes until the
    // host's picture is in.
    if (created) {
        StartOrder();
        BeginCatchUp();
        if (g_pAppState != nullptr && g_pAppState->m_bIsHost)
            StartPortMapping();
    }
    ShowMessageRes(created ? IDS_LOGGED_ON : IDS_CREATE_PLAYER_FAILED);
    OnUpdateFrameTitle(TRUE);
    UpdateCommandUI();
    return created;
}

QString CMainFrame::ConnectFailureText(HRESULT hr)
{
    // DP_OK here means the dialog ended without opening a session and without an error on record,
    // so it reads as cancelled rather than as a failure.
    if (hr == DPERR_USERCANCEL || hr == DP_OK)
        return LoadResString(IDS_OPERATION_CANCELED);
    if (hr == DPERR_NONEWPLAYERS)
        return QString::fromUtf8(kRefusedText);
    if (hr == DPERR_CANTCREATESESSION)
        return QString::fromUtf8(kCannotHostText).arg(netplay::kDefaultPort);
    if (hr == DPERR_OTHERVERSION)
        return QString::fromUtf8(kOtherVersionText).arg(kServiceProtocolVersion);
    if (hr == DPERR_INVALIDPASSWORD)
        return QString::fromUtf8(kWrongPasswordText);
    if (hr == DPERR_ACCESSDENIED)
        return QString::fromUtf8(kSentAwayText);
    if (hr == DPERR_TRYLATER)
        return QString::fromUtf8(kTryLaterText);
    return QString::fromUtf8(kConnectErrorText);
}

void CMainFrame::OnDisconnect()
{
    if (m_pEngine == nullptr)
        return;
    const QString question = QString::fromUtf8(kLeaveQuestion);
    // A handler in m_confirm answers in place of the message box; with none set, the box asks, and
    // anything but Yes stays in the session.
    const bool leave = m_confirm ? m_confirm(question)
                                 : QMessageBox::question(this, windowTitle(), question,
                                                         QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    if (!leave)
        return;
    // These stop while the session is still open, then it is closed. The message depends on
    // CloseSession succeeding, but the user list and the commands are refreshed either way.
    EndCatchUp();
    StopOrder();
    StopPortMapping();
    if (m_pEngine->CloseSession())
        ShowMessageRes(IDS_DISCONNECTED);
    // The roster went with the session; so do the list's items.
    RebuildUserList();
    UpdateCommandUI();
}

void CMainFrame::KillPlayerById(DPID id)
{
    if (g_pAppState == nullptr || !g_pAppState->m_bIsHost || m_pEngine == nullptr)
        return;
    ShowMessage(m_pEngine->KillPlayer(id) ? QStringLiteral("Player was killed.") : QStringLiteral("User not found."));
}

void CMainFrame::AllowEveryoneAgain()
{
    if (g_pAppState == nullptr || !g_pAppState->m_bIsHost || m_pEngine == nullptr)
        return;
    if (m_pEngine->LiftBars())
        ShowMessage(QStringLiteral("Everyone may join again."));
}

bool CMainFrame::MayActOnDesktop(DPID from, int type)
{
    if (g_pAppState == nullptr)
        return false;
    // The sender as the session names it: a host's flag is the service's,
    // never something a message says of itself.
    const bool fromHost = m_pEngine != nullptr && m_pEngine->IsSessionHost(from);
    // From here on the action is refused. Each refusal is counted, including those the status bar
    // does not mention.
    if (g_pAppState->AllowsDesktopControl(fromHost))
        return true;
    ++m_nDesktopRefused;
    const auto now = std::chrono::steady_clock::now();
    // One clock serves all senders and all kinds of action, and only a shown note resets it.
    // Refusals at 0, 20 and 70 seconds show the first and the third; the one at 20 is only
    // counted. A steady clock keeps changes of the system time out of this.
    if (!m_lastDesktopRefusal || now - *m_lastDesktopRefusal >= kDesktopRefusalNoteEvery) {
        m_lastDesktopRefusal = now;
        CVPlayer sender;
        const QString name = g_pAppState->FindPlayer(from, sender) ? QString::fromUtf8(sender.GetName())
                                                                  : QStringLiteral("Player %1").arg(from);
        statusBar()->showMessage(
            QString::fromUtf8(type == DPMT_SETTOOL ? kToolRefusedText : kDesktopRefusedText).arg(name));
    }
    return false;
}

// ---------------------------------------------------------------------------
// Session events

LRESULT CMainFrame::OnSessionEvent(WPARAM code, LPARAM param)
{
    switch (code) {
    case SE_PLAYERS_CHANGED:
        OnUpdateFrameTitle(TRUE);
        FillRecipientList();
        return 1;
    case SE_CONNECTION_LOST:
        // The same three endings as in OnDisconnect, but without a question or a CloseSession
        // call. The param holds the reason, which ShowSessionEnded turns into words.
        // ClearReconnectStatus also stops the timer, which would otherwise go on writing the
        // reconnecting text every second.
        EndCatchUp();
        StopOrder();
        StopPortMapping();
        OnUpdateFrameTitle(TRUE);
        FillRecipientList();
        RebuildUserList();
        ShowSessionEnded(param);
        ClearReconnectStatus();
        UpdateCommandUI();
        return 1;
    case SE_RECONNECTING:
        OnReconnecting();
        return 1;
    case SE_RECONNECTED:
        OnReconnected();
        return 1;
    case SE_BEHIND:
        // The param is the delay in milliseconds; 0 means caught up and removes the note.
        ShowBehind(static_cast<unsigned>(param));
        return 1;
    case SE_PLAYER_JOINED: {
        // For this code the param is a pointer to the newcomer's record, not a number. It is read
        // only during this call and not kept.
        const auto *player = reinterpret_cast<const CVPlayer *>(param);
        if (player == nullptr)
            return 1;
        ShowMessage(QStringLiteral("%1 has joined.").arg(QString::fromUtf8(player->GetName())));
        // Added, or shown anew when the newcomer's own record came first.
        UpdatePlayerItem(player->m_dpid, TRUE);
        // Now, while every message before the join has been drawn and none
        // after it: the newcomer's picture.
        if (m_pSessionCanvas != nullptr)
            m_pSessionCanvas->SendPictureTo(player->m_dpid);
        return 1;
    }
    case SE_PLAYER_LEFT: {
        const DPID id = static_cast<DPID>(param);
        // When the leaving is deferred, nothing is announced or removed here: the participant
        // stays in the roster for now.
        if (!DeferLeavingForCatchUp(id))
            OnPlayerLeft(id);
        return 1;
    }
    default:
        return 1;
    }
}

void CMainFrame::OnMessagesReceived(std::vector<CReceivedMessage> &messages)
{
    for (CReceivedMessage &received : messages)
        OnReceivedMessage(received);
}

void CMainFrame::OnReceivedMessage(CReceivedMessage &received)
{
    if (m_pSessionCanvas != nullptr)
        m_pSessionCanvas->OnReceived(received);
}

void CMainFrame::OnPlayerLeft(DPID id)
{
    CVPlayer player;
    // The record is copied out first because the name is needed for the message and the roster
    // entry is removed below. An id the roster does not hold, such as one already removed, ends
    // here without a message.
    if (g_pAppState == nullptr || !g_pAppState->FindPlayer(id, player))
        return;
    ShowMessage(QStringLiteral("%1 has gone.").arg(QString::fromUtf8(player.GetName())));
    UpdatePlayerItem(id, FALSE);
    g_pAppState->RemovePlayer(id);
    OnUpdateFrameTitle(TRUE);
}

void CMainFrame::OnControlMessage(DPM_MESSAGE *msg, DPID from)
{
    const int type = msg->m_nType;
    // Every remote action on this desktop asks the settings first.
    if ((type == DPMT_MOVEWND || type == DPMT_RESIZEWND || type == DPMT_MOVEMOUSE || type == DPMT_SETTOOL) &&
        !MayActOnDesktop(from, type))
        return;
    switch (type) {
    case DPMT_MOVEWND: {
        // The type number alone is not relied on: if the object is not of the matching class, the
        // cast gives null and the message is ignored. The cases below do the same.
        if (const auto *moveMsg = dynamic_cast<DPM_MOVEWND *>(msg))
            MoveFrame(moveMsg->m_x, moveMsg->m_y);
        return;
    }
    case DPMT_RESIZEWND: {
        if (const auto *resize = dynamic_cast<DPM_RESIZEWND *>(msg))
            ResizeFrame(resize->m_cx, resize->m_cy);
        return;
    }
    case DPMT_MOVEMOUSE: {
        const auto *glide = dynamic_cast<DPM_MOVEMOUSE *>(msg);
        if (glide == nullptr || g_pAppState == nullptr)
            return;
        StartCursorGlide(g_pAppState->m_strModuleDir, glide->m_x, glide->m_y);
        return;
    }
    case DPMT_SETTOOL: {
        const auto *tool = dynamic_cast<DPM_SETTOOL *>(msg);
        if (tool == nullptr || m_pView == nullptr)
            return;
        OnTool(tool->m_nTool);
        return;
    }
    case DPMT_PING: {
        if (dynamic_cast<DPM_PING *>(msg) == nullptr || m_pEngine == nullptr)
            return;
        double elapsedDays = 0;
        if (!CVDirectPlayThread::TakePingTime(elapsedDays))
            return;
        // The time comes in days, and a day has 86400 seconds: 0.00005 days is 4.32 seconds, shown
        // as 4 sec with 0.000050 in brackets.
        const long long totalSeconds = static_cast<long long>(std::floor(elapsedDays * 86400.0));
        ShowMessage(QString::asprintf("Ping %d sec\n[%f]", static_cast<int>(totalSeconds % 60), elapsedDays));
        return;
    }
    default:
        return;
    }
}

void CMainFrame::MoveFrame(int x, int y)
{
    // Partly off the screen is allowed; past its far edges is not.
    const QRect screen = PrimaryScreenRect(false);
    // Negative positions pass. On a 1920 x 1080 screen, 1900, -50 moves the window, while 1920, 0
    // is ignored altogether and not corrected.
    if (x < screen.width() && y < screen.height())
        move(x, y);
}

void CMainFrame::ResizeFrame(int cx, int cy)
{
    // Held between the window's smallest size and what the screen offers.
    const QRect available = PrimaryScreenRect(true);
    const QSize smallest = minimumSizeHint().expandedTo(minimumSize());
    // The inner min keeps the lower bound from exceeding the upper one, which std::clamp requires.
    // With a smallest width of 800 and 1280 available, 300 becomes 800 and 5000 becomes 1280; with
    // only 640 available, both bounds are 640 and so is the result.
    resize(std::clamp(cx, std::min(smallest.width(), available.width()), available.width()),
           std::clamp(cy, std::min(smallest.height(), available.height()), available.height()));
}

// ---------------------------------------------------------------------------
// What the chat bar and the user list show of the roster.

void CMainFrame::OnChatMessage(DPM_MESSAGE *msg, DPID from)
{
    const auto *chat = dynamic_cast<DPM_CHAT *>(msg);
    if (chat == nullptr || m_wndChatBar == nullptr || g_pAppState == nullptr)
        return;
    const DPID local = g_pAppState->LocalPlayerCopy().m_dpid;
    // Target 0 addresses everyone. If the local id is 5, a line to 0 is shown plainly, one to 5 is
    // marked as secret, and one to 7 is dropped below.
    const bool secret = chat->m_idTarget != 0 && chat->m_idTarget == local;
    // A line addressed to someone else is not shown, nor one from a sender
    // the roster does not know.
    if (chat->m_idTarget != 0 && !secret)
        return;
    CVPlayer sender;
    if (!g_pAppState->FindPlayer(from, sender))
        return;
    QString name = QString::fromUtf8(sender.GetName());
    if (secret)
        name += QStringLiteral("*secret*");
    m_wndChatBar->AddLine(name, QString::fromUtf8(chat->m_strText), sender.m_nFaceIcon);
}

void CMainFrame::FillRecipientList()
{
    // The entry chat goes to stays chosen while that participant is listed.
    if (m_wndSenderBar != nullptr)
        m_wndSenderBar->FillRecipients(m_pEngine != nullptr ? m_pEngine->m_idChatTarget.load() : 0);
}

void CMainFrame::RebuildUserList()
{
    if (m_wndUserView != nullptr)
        m_wndUserView->RebuildTree();
}

// keep TRUE: the player's item is added or shown anew; FALSE: it goes.
void CMainFrame::UpdatePlayerItem(DPID id, BOOL keep)
{
    if (m_wndUserView == nullptr)
        return;
    CVPlayer player;
    // Removing needs only the id, so it works whether or not the roster still has the player.
    // Adding needs the record, and an unknown id changes nothing.
    if (!keep)
        m_wndUserView->RemovePlayerItem(id);
    else if (g_pAppState != nullptr && g_pAppState->FindPlayer(id, player))
        m_wndUserView->UpdatePlayerItem(&player, TRUE);
}
