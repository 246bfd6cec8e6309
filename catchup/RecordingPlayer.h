#pragma once

// Plays a session's recording on a canvas document, outside any session: the
// picture it starts from, then every message with its sender's record, handed
// to CSessionCanvas as a session would hand them, so the canvas ends as the
// host's did.
//
// The senders' records go into the roster while the recording plays and
// leave it when the player goes; the local pen's secondary colour, which
// the messages set for the whole session, is given back then too. Never use
// it while a session is open.

#include "canvas/CanvasDocument.h"
#include "protocol/Recording.h"

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

class CSessionCanvas;

class CRecordingPlayer
{
public:
    // Reads `path` and checks every entry and picture: nullopt with the
    // message for the user in `error` when it cannot be played. A file cut
    // off at the end loads with the whole entries before the cut.
    static std::optional<recording::Recording> Load(const QString &path, QString &error);
    // The size of the recording's first picture (empty without one).
    static QSize CanvasSize(const recording::Recording &recording);

    CRecordingPlayer(CCanvasDocument *document, recording::Recording recording);
    ~CRecordingPlayer();
    CRecordingPlayer(const CRecordingPlayer &) = delete;
    CRecordingPlayer &operator=(const CRecordingPlayer &) = delete;

    // Plays the next entry; false at the end.
    bool PlayNext();
    // Plays every entry up to the time `ms` (since the recording's start).
    void PlayUntil(std::int64_t ms);
    bool AtEnd() const { return m_next >= m_recording.entries.size(); }
    std::size_t Played() const { return m_next; }
    std::size_t Count() const { return m_recording.entries.size(); }
    // The time of the next entry, and of the last.
    std::int64_t NextMs() const;
    std::int64_t DurationMs() const;
    bool CutOff() const { return m_recording.cutOff; }

private:
    // The window's document may go first when the window closes.
    QPointer<CCanvasDocument> m_doc;
    recording::Recording m_recording;
    std::unique_ptr<CSessionCanvas> m_canvas;
    std::size_t m_next = 0;
    std::set<DPID> m_senders;
    std::uint32_t m_secondary = 0;
    // The player put the document into the order itself (for the history
    // undos and redos are honoured with), and takes it out again.
    bool m_ordered = false;
    DPID m_localId = 0;
};
