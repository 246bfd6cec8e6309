// The frame while the engine joins the session again after the connection
// went away, and the words for a session that ended.

#include "app/MainFrame.h"

#include "canvas/Vok3View.h"
#include "catchup/PictureCheck.h"
#include "catchup/SessionCanvas.h"
#include "resources/Resource.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <QStatusBar>

namespace
{

constexpr const char *kReconnectingText = "Reconnecting...";
constexpr const char *kNotKeptText = "drawing not kept: %1 operations";
constexpr const char *kDroppedWhileAwayText =
    "While the connection was away you drew more than this program keeps:\n"
    "%1 drawing operations were not sent, and are gone from your canvas.";
constexpr const char *kBehindText = "Behind the others by about %1 s: the link to the host is slow.";
constexpr const char *kHostBrokeRulesText =
    "The host sent what no session may send, or more than this program can hold.\nYou have left its session.";
constexpr const char *kHostEndedText = "Connection Lost\nThe host ended the session.";
constexpr const char *kNetworkLostText = "Connection Lost\nThe connection to the host was lost.";

} // namespace

void CMainFrame::OnReconnecting()
{
    // A picture coming in is cut off; one is asked for anew on the way back.
    EndCatchUp(TRUE);
    if (m_pSessionCanvas != nullptr)
        m_pSessionCanvas->Check()->Stop();
    m_reconnectSince.start();
    connect(&m_reconnectTimer, &QTimer::timeout, this, &CMainFrame::ShowReconnectStatus, Qt::UniqueConnection);
    m_reconnectTimer.start(1000);
    ShowReconnectStatus();
    UpdateCommandUI();
}

void CMainFrame::ShowReconnectStatus()
{
    const qint64 seconds = m_reconnectSince.isValid() ? m_reconnectSince.elapsed() / 1000 : 0;
    QString text = QStringLiteral("%1 %2:%3")
                       .arg(QString::fromUtf8(kReconnectingText))
                       .arg(seconds / 60)
                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (const std::size_t dropped = m_pEngine != nullptr ? m_pEngine->UnsentDropped() : 0; dropped > 0)
        text += QStringLiteral(" (%1)").arg(QString::fromUtf8(kNotKeptText).arg(dropped));
    statusBar()->showMessage(text);
}

void CMainFrame::ClearReconnectStatus()
{
    m_reconnectTimer.stop();
    m_reconnectSince.invalidate();
    if (statusBar()->currentMessage().startsWith(QString::fromUtf8(kReconnectingText)))
        statusBar()->clearMessage();
}

void CMainFrame::ShowBehind(unsigned ms)
{
    const QString behind = QString::fromUtf8(kBehindText);
    const QString current = statusBar()->currentMessage();
    const bool showingBehind = current.startsWith(behind.left(behind.indexOf(QLatin1Char('%'))));
    // Joining again says more than this.
    if (current.startsWith(QString::fromUtf8(kReconnectingText)))
        return;
    if (ms == 0) {
        if (showingBehind)
            statusBar()->clearMessage();
        return;
    }
    statusBar()->showMessage(behind.arg((ms + 500) / 1000));
}

void CMainFrame::OnReconnected()
{
    if (m_pEngine == nullptr || g_pAppState == nullptr)
        return;
    ClearReconnectStatus();
    // The engine has emptied the roster: the others are learned again. The
    // view keeps its pictures and what this participant drew that the order
    // has not returned.
    RebuildUserList();
    FillRecipientList();
    BeginCatchUp();
    if (m_pSessionCanvas != nullptr && m_pView != nullptr && m_pView->IsOrdered())
        m_pSessionCanvas->Check()->Start(false);
    const CVPlayer record =
        m_pView != nullptr && m_pView->IsOrdered() ? m_pView->Committed().Self() : g_pAppState->LocalPlayerCopy();
    m_pEngine->ResumeOrdered(record);
    OnUpdateFrameTitle(TRUE);
    UpdateCommandUI();
    if (const std::size_t dropped = m_pEngine->TakeUnsentDropped(); dropped > 0)
        ShowMessage(QString::fromUtf8(kDroppedWhileAwayText).arg(dropped));
}

void CMainFrame::ShowSessionEnded(LPARAM why)
{
    if (m_pEngine != nullptr)
        m_pEngine->TakeUnsentDropped(); // the session they waited for is gone
    switch (why) {
    case DPLOST_BROKEN:
        ShowMessage(QString::fromUtf8(kHostBrokeRulesText));
        return;
    case DPLOST_ENDED:
        ShowMessage(QString::fromUtf8(kHostEndedText));
        return;
    case DPLOST_CONNECTION:
        ShowMessage(QString::fromUtf8(kNetworkLostText));
        return;
    default: // SE_LOST_REFUSED: sent away, or refused when joining again
        ShowMessageRes(IDS_CONNECTION_LOST);
        return;
    }
}
