// The frame and recordings: a session's recording played on the canvas,
// outside any session.

#include "app/MainFrame.h"

#include "app/PlaybackDlg.h"
#include "canvas/Vok3View.h"
#include "catchup/RecordingPlayer.h"
#include "session/DirectPlayThread.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStatusBar>

namespace
{

// Plays a recording from disk in its own player window over the frame's canvas, but never while a
// session is on or another recording is showing. OnPlayRecording only asks for a path;
// PlayRecording checks the session again, loads the recording, opens the player and returns it, or
// null when nothing was opened. OnConnect asks IsPlayingRecording in turn, so a recording and a
// session do not draw on the same canvas.
constexpr int kReportMs = 15000;

} // namespace

bool CMainFrame::IsPlayingRecording() const
{
    // Visibility decides, not the pointer alone: a player that was closed no longer counts as
    // playing, even if the pointer still holds it.
    return m_pPlayback != nullptr && m_pPlayback->isVisible();
}

void CMainFrame::OnPlayRecording()
{
    if (m_pEngine != nullptr && m_pEngine->m_bInSession) {
        ShowMessage(
            QStringLiteral("Leave the session to play a recording: it would draw over the shared canvas."));
        return;
    }
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("記録を再生"), QDir::homePath(),
                                                      QStringLiteral("記録 (*.pvrec);;すべてのﾌｧｲﾙ (*)"));
    if (!path.isEmpty())
        PlayRecording(path);
}

CPlaybackDlg *CMainFrame::PlayRecording(const QString &path)
{
    if (m_pView == nullptr || IsPlayingRecording())
        return nullptr;
    if (m_pEngine != nullptr && m_pEngine->m_bInSession) {
        ShowMessage(
            QStringLiteral("Leave the session to play a recording: it would draw over the shared canvas."));
        return nullptr;
    }
    QString error;
    auto recording = CRecordingPlayer::Load(path, error);
    if (!recording) {
        ShowMessage(error);
        statusBar()->showMessage(error, kReportMs);
        return nullptr;
    }
    const QSize size = CRecordingPlayer::CanvasSize(*recording);
    if (size != QSize(m_pView->CanvasWidth(), m_pView->CanvasHeight()))
        statusBar()->showMessage(
            QStringLiteral("The recording's canvas is %1 x %2 pixels: this canvas shows its top-left part.")
                .arg(size.width())
                .arg(size.height()),
            kReportMs);
    // The recording is moved into the dialog here, so its size had to be read before this line.
    m_pPlayback = new CPlaybackDlg(Document(), std::move(*recording), QFileInfo(path).fileName(), this);
    connect(m_pPlayback, &QDialog::finished, this, &CMainFrame::UpdateCommandUI);
    m_pPlayback->show();
    // At the canvas's lower left corner, where it hides the least of it
    // (the colour box keeps to the middle).
    const QRect canvas(m_pView->mapToGlobal(QPoint(0, 0)), m_pView->size());
    // Placed after show(), when frameGeometry() can include the window's frame. With the canvas's
    // left at 100, its bottom at 899 and a player 200 high, it goes to 124, 675.
    m_pPlayback->move(canvas.left() + 24, canvas.bottom() - m_pPlayback->frameGeometry().height() - 24);
    UpdateCommandUI();
    return m_pPlayback;
}
