#pragma once

// The player of a recording (ﾌｧｲﾙ > 記録を再生...): plays a session's
// recording on the window's canvas, outside any session, at the speed
// chosen (1x, 4x, 16x or as fast as it goes), with its progress and a stop.
// Stopped or done, the canvas keeps what was played. The frame keeps the
// window out of sessions while it is open.

#include "protocol/Recording.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

class CRecordingPlayer;
class CCanvasDocument;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

class CPlaybackDlg : public QDialog
{
    Q_OBJECT
public:
    // Speeds in the list, in order; 0 is as fast as it goes.
    static constexpr int kSpeeds[] = {1, 4, 16, 0};
    // As fast as it goes, the canvas is still shown this often.
    static constexpr int kTickMs = 15;
    static constexpr int kProgressSteps = 1000;

    CPlaybackDlg(CCanvasDocument *document, recording::Recording recording, const QString &name,
                 QWidget *parent = nullptr);
    ~CPlaybackDlg() override;

    bool Playing() const { return m_timer.isActive(); }
    // The speed's index in kSpeeds.
    void SetSpeed(int index);
    void Stop();
    // Plays until the end at once (tests).
    void Finish();
    std::size_t Played() const;
    std::size_t Count() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Tick();
    void ShowProgress();

    CCanvasDocument *m_doc;
    std::unique_ptr<CRecordingPlayer> m_player;
    QTimer m_timer;
    QElapsedTimer m_wall;
    double m_clockMs = 0; // where the recording's time has got to
    int m_speed = 1;
    QLabel *m_status = nullptr;
    QProgressBar *m_progress = nullptr;
    QComboBox *m_speedBox = nullptr;
    QPushButton *m_stop = nullptr;
};
