/*
 * Plays a loaded recording into a canvas document, driven by a timer in a small dialog. The
 * constructor hands the recording to the player, plays its first entry and starts the timer; each
 * tick then turns wall time into the recording's time and lets the player catch up. The timer is
 * also the state: Playing() asks whether it runs, and nothing restarts it once Stop() has ended
 * it. Closing destroys the player, so the methods that use it test for null first.
 */
#include "app/PlaybackDlg.h"

#include "canvas/CanvasDocument.h"
#include "catchup/RecordingPlayer.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

// Hours appear from 3600 seconds on, and fractions of a second are dropped: 65999 ms gives 1:05,
// 3725000 ms gives 1:02:05.
QString Clock(std::int64_t ms)
{
    const std::int64_t s = ms / 1000;
    return s >= 3600 ? QStringLiteral("%1:%2:%3")
                           .arg(s / 3600)
                           .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                           .arg(s % 60, 2, 10, QLatin1Char('0'))
                     : QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

CPlaybackDlg::CPlaybackDlg(CCanvasDocument *document, recording::Recording recording, const QString &name,
                           QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_doc(document)
{
    setWindowTitle(QStringLiteral("記録を再生 - %1").arg(name));
    // Closing deletes the dialog, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    // Read here because the recording is moved into the player further down.
    const QDateTime started = QDateTime::fromMSecsSinceEpoch(recording.startMs);

    auto *layout = new QVBoxLayout(this);
    auto *when = new QLabel(
        QStringLiteral("%1 に記録").arg(started.toString(QStringLiteral("yyyy-MM-dd HH:mm"))), this);
    layout->addWidget(when);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    layout->addWidget(m_progress);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    layout->addWidget(m_status);

    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("速度:"), this));
    m_speedBox = new QComboBox(this);
    m_speedBox->setObjectName(QStringLiteral("speed"));
    // Filled in the order of kSpeeds, so a row's index is also the index SetSpeed takes.
    for (const int speed : kSpeeds)
        m_speedBox->addItem(speed == 0 ? QStringLiteral("最速") : QStringLiteral("%1×").arg(speed));
    row->addWidget(m_speedBox);
    row->addStretch(1);
    m_stop = new QPushButton(QStringLiteral("停止"), this);
    m_stop->setObjectName(QStringLiteral("stop"));
    row->addWidget(m_stop);
    layout->addLayout(row);
    setMinimumWidth(360);

    m_player = std::make_unique<CRecordingPlayer>(m_doc, std::move(recording));
    // In the recording's own time, as a player of any recording shows it.
    m_progress->setRange(0, kProgressSteps);

    // Connected after the box is filled, since adding the first item already changes the current
    // index. Row 0 matches the initial m_speed of 1.
    connect(m_speedBox, &QComboBox::currentIndexChanged, this, &CPlaybackDlg::SetSpeed);
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (Playing())
            Stop();
        else
            close();
    });
    connect(&m_timer, &QTimer::timeout, this, &CPlaybackDlg::Tick);

    // The starting picture at once, then the messages in their time.
    m_player->PlayNext();
    m_wall.start();
    m_timer.start(kTickMs);
    ShowProgress();
}

CPlaybackDlg::~CPlaybackDlg() = default;

void CPlaybackDlg::SetSpeed(int index)
{
    if (index < 0 || index >= static_cast<int>(std::size(kSpeeds)))
        return;
    // Changing the box emits currentIndexChanged and enters SetSpeed again; there the index
    // already matches, so it goes no deeper.
    if (m_speedBox->currentIndex() != index)
        m_speedBox->setCurrentIndex(index);
    m_speed = kSpeeds[index];
}

void CPlaybackDlg::Tick()
{
    if (m_player == nullptr)
        return;
    // Restarted at the fastest speed too, so that a later change to 4x does not count the time
    // spent there.
    const qint64 elapsed = m_wall.restart();
    if (m_speed == 0) {
        // As fast as it goes, the window still answers.
        QElapsedTimer budget;
        budget.start();
        while (budget.elapsed() < kTickMs && m_player->PlayNext()) {
        }
        // The clock follows the player, so a slower speed chosen next carries on from this point.
        m_clockMs = static_cast<double>(m_player->NextMs());
    } else {
        // A 15 ms tick at 16x adds 240 ms. If the next entry is at 100000 ms and the speed is 4,
        // the clock is raised to at least 88000 ms, which leaves three real seconds to wait.
        m_clockMs += static_cast<double>(elapsed) * m_speed;
        // Nothing waits through a pause longer than a few seconds of the
        // recording's own time at this speed.
        m_clockMs = std::max(m_clockMs, static_cast<double>(m_player->NextMs()) - 3000.0 * m_speed);
        m_player->PlayUntil(static_cast<std::int64_t>(m_clockMs));
    }
    if (m_player->AtEnd())
        Stop();
    ShowProgress();
}

void CPlaybackDlg::Finish()
{
    while (m_player != nullptr && m_player->PlayNext()) {
    }
    Stop();
    ShowProgress();
}

void CPlaybackDlg::Stop()
{
    // Stopped before ShowProgress, which picks its text by Playing().
    m_timer.stop();
    m_stop->setText(QStringLiteral("閉じる"));
    m_speedBox->setEnabled(false);
    ShowProgress();
}

void CPlaybackDlg::ShowProgress()
{
    if (m_player == nullptr)
        return;
    const std::int64_t duration = m_player->DurationMs();
    const std::int64_t at =
        m_player->AtEnd() ? duration : std::min(static_cast<std::int64_t>(m_clockMs), duration);
    // Multiplied before dividing, or the integer quotient would be 0 until the end: 15000 of 60000
    // ms gives step 250. A duration of 0 never reaches the division.
    m_progress->setValue(duration > 0 ? static_cast<int>(at * kProgressSteps / duration)
                                      : (m_player->AtEnd() ? kProgressSteps : 0));
    const QString where = QStringLiteral("%1 / %2").arg(Clock(at), Clock(duration));
    if (Playing())
        m_status->setText(QStringLiteral("再生中 %1").arg(where));
    else if (m_player->AtEnd() && m_player->CutOff())
        m_status->setText(
            QStringLiteral("再生終了 %1 (記録は途中で切れていました: 最後の完全な記録まで再生しました)")
                .arg(where));
    else if (m_player->AtEnd())
        m_status->setText(QStringLiteral("再生終了 %1").arg(where));
    else
        m_status->setText(QStringLiteral("停止 %1").arg(where));
}

std::size_t CPlaybackDlg::Played() const
{
    return m_player != nullptr ? m_player->Played() : 0;
}

std::size_t CPlaybackDlg::Count() const
{
    return m_player != nullptr ? m_player->Count() : 0;
}

void CPlaybackDlg::closeEvent(QCloseEvent *event)
{
    m_timer.stop();
    // The senders' records leave the roster with the player.
    m_player.reset();
    QDialog::closeEvent(event);
}
