/*
 * Checks a recording and then plays its entries, one by one or up to a given time, into a canvas
 * document. Load refuses a recording that does not start with a picture, and the constructor takes
 * over the loaded entries and prepares the document and the local player. PlayNext shows pictures
 * itself and hands messages and own blocks to a CSessionCanvas without hooks, so they take the
 * same path as in a session. The player changes the roster and the local player while it lives,
 * and the destructor puts them back.
 */
#include "catchup/RecordingPlayer.h"

#include "canvas/CanvasDocument.h"
#include "catchup/SessionCanvas.h"
#include "protocol/MessageQueue.h"
#include "protocol/Player.h"
#include "settings/AppState.h"

#include <QBuffer>
#include <QImageReader>

namespace
{

// The result is a null image when the bytes cannot be decoded as PNG.
QImage ReadPicture(const std::vector<std::uint8_t> &png)
{
    return QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
}

} // namespace

std::optional<recording::Recording> CRecordingPlayer::Load(const QString &path, QString &error)
{
    recording::ReadResult read = recording::ReadRecordingFile(path);
    if (!read.recording) {
        error = recording::ProblemText(read.problem, path);
        return std::nullopt;
    }
    const auto &entries = read.recording->entries;
    // The messages draw on top of a picture, so there must be one in front of them. With no
    // entries at all, a file that was cut off is reported as Empty and any other as Damaged.
    if (entries.empty() || entries.front().kind != recording::Kind::Picture) {
        error =
            recording::ProblemText(entries.empty() && read.recording->cutOff ? recording::Problem::Empty
                                                                             : recording::Problem::Damaged,
                                   path);
        return std::nullopt;
    }
    // Every picture is read before anything is played: a picture that
    // cannot be read later would leave the canvas half played.
    for (const auto &entry : entries) {
        if (entry.kind != recording::Kind::Picture)
            continue;
        QByteArray bytes(reinterpret_cast<const char *>(entry.payload.data()),
                         static_cast<qsizetype>(entry.payload.size()));
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer, "png");
        if (!reader.canRead() || reader.size().isEmpty()) {
            error = recording::ProblemText(recording::Problem::Damaged, path);
            return std::nullopt;
        }
    }
    // Moved, since a copy would duplicate each entry's payload.
    return std::move(read.recording);
}

QSize CRecordingPlayer::CanvasSize(const recording::Recording &recording)
{
    if (recording.entries.empty() || recording.entries.front().kind != recording::Kind::Picture)
        return {};
    const auto &png = recording.entries.front().payload;
    QByteArray bytes(reinterpret_cast<const char *>(png.data()), static_cast<qsizetype>(png.size()));
    QBuffer buffer(&bytes);
    // The reader gives an invalid size when it cannot make one out, which counts as empty just
    // like the default returned above.
    return QImageReader(&buffer, "png").size();
}

CRecordingPlayer::CRecordingPlayer(CCanvasDocument *document, recording::Recording recording)
    : m_doc(document), m_recording(std::move(recording))
{
    // No engine: nothing is sent, nothing is hosted.
    m_canvas = std::make_unique<CSessionCanvas>(m_doc, CSessionCanvas::Hooks{});
    if (m_doc != nullptr && !m_doc->IsOrdered()) {
        // The recording is the host's order: played into a committed
        // picture with its history, so that its undos and redos come out
        // as they did in the session.
        m_doc->BeginOrdered(CVPlayer());
        m_ordered = true;
    }
    // Saved before the id is set to 0 below and before any message can change the secondary
    // colour; the destructor needs both values.
    const CVPlayer local = g_pAppState != nullptr ? g_pAppState->LocalPlayerCopy() : g_localPlayer;
    m_secondary = local.m_pen.m_crSecondary;
    m_localId = local.m_dpid;
    // The recording's senders are nobody here: the local id must not be one.
    ChangeLocalPlayer([](CVPlayer &p) { p.m_dpid = 0; });
}

CRecordingPlayer::~CRecordingPlayer()
{
    // Only an order this player began is ended; a document that was ordered already stays so.
    if (m_ordered && m_doc != nullptr)
        m_doc->EndOrdered();
    if (g_pAppState != nullptr)
        for (const DPID id : m_senders)
            g_pAppState->RemovePlayer(id);
    ChangeLocalPlayer([this](CVPlayer &p) {
        p.m_pen.m_crSecondary = m_secondary;
        p.m_dpid = m_localId;
    });
}

bool CRecordingPlayer::PlayNext()
{
    if (AtEnd() || m_doc == nullptr)
        return false;
    // The position moves on first, so an entry that cannot be turned into a message, or has no
    // sender, is passed over and still counts as played.
    const recording::Entry &entry = m_recording.entries[m_next++];
    if (entry.kind == recording::Kind::Picture) {
        m_doc->ShowPicture(ReadPicture(entry.payload));
        return true;
    }
    // Own blocks are sorted out before CreateFromBlock, which is for drawing messages. Undo
    // requests among them are applied; checkpoints and checksums are not acted on, since without
    // an engine no sender counts as the host.
    if (IsOwnMessageBlock(entry.payload.data(), entry.payload.size())) {
        if (entry.sender != 0)
            m_canvas->OnOwnBlock(entry.sender, entry.payload, false);
        return true;
    }
    std::unique_ptr<DPM_MESSAGE> message(
        CVMessageQueue::CreateFromBlock(entry.payload.data(), entry.payload.size()));
    if (message && entry.sender != 0) {
        // Noted before the dispatch, which may add the sender to the roster, so that the
        // destructor can remove it.
        m_senders.insert(entry.sender);
        m_canvas->Dispatch(message.get(), entry.sender);
    }
    return true;
}

void CRecordingPlayer::PlayUntil(std::int64_t ms)
{
    // An entry due at exactly `ms` is included: with entries at 0, 40, 40 and 90, a call with 40
    // plays up to the second 40 and leaves 90 as the next.
    while (!AtEnd() && m_recording.entries[m_next].ms <= ms)
        PlayNext();
}

std::int64_t CRecordingPlayer::NextMs() const
{
    // At the end there is no entry to look at, so the last entry's time stands in.
    return AtEnd() ? DurationMs() : m_recording.entries[m_next].ms;
}

std::int64_t CRecordingPlayer::DurationMs() const
{
    return m_recording.entries.empty() ? 0 : m_recording.entries.back().ms;
}
