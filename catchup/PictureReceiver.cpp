// Taking in the host's picture as a late joiner.

#include "catchup/PictureReceiver.h"

#include "canvas/CanvasDocument.h"
#include "protocol/MessageQueue.h"
#include "settings/AppState.h"

#include <QImage>
#include <QThread>

namespace
{

constexpr const char *kProgressText = "Receiving the picture: %1%";
constexpr const char *kArrivedText = "The picture has arrived.";
constexpr const char *kRepairedText = "The picture was repaired.";
constexpr const char *kNoHeaderText = "The host sent no picture. The canvas shows what is drawn from now on.";
constexpr const char *kNoPictureText =
    "The host could not send its picture. The canvas shows what is drawn from now on.";
constexpr const char *kUnreadableText =
    "The picture from the host could not be read. The canvas shows what is drawn from now on.";
constexpr const char *kStalledText =
    "The picture stopped arriving (%1% received). The canvas keeps what was drawn since you joined.";

} // namespace

CPictureReceiver::CPictureReceiver(CCanvasDocument *document, Hooks hooks, QObject *parent)
    : QObject(parent), m_pDoc(document), m_hooks(std::move(hooks))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &CPictureReceiver::OnTimeout);
}

CPictureReceiver::~CPictureReceiver() = default;

// Resets what an earlier catch-up left and starts the wait for the header. The state must be
// Awaiting before the early blocks are fed in at the end, because OnBlock ignores a header in any
// other state.
void CPictureReceiver::Begin(DPID local, bool ordered, bool repair)
{
    m_ordered = ordered;
    m_repair = repair;
    m_entries.clear();
    m_state = State::Awaiting;
    m_local = local;
    m_host = 0;
    m_transfer = 0;
    m_count = 0;
    m_received = 0;
    m_png.clear();
    // A copy taken now, so that replaying local drawing later does not depend on pen changes made
    // in the meantime; the secondary colour alone is brought up to date afterwards.
    m_ownRecord = g_pAppState != nullptr ? g_pAppState->LocalPlayerCopy() : g_localPlayer;
    m_records.clear();
    m_deadline.start(m_headerWaitMs);
    m_hooks.progress(QString::fromUtf8(kProgressText).arg(0));
    m_expectingRepair = false;
    std::vector<std::vector<std::uint8_t>> early;
    // Swapped out first, so the list is empty again whether or not this Begin is a repair; for an
    // ordinary join the blocks are simply dropped.
    early.swap(m_early);
    if (repair)
        for (const auto &block : early)
            OnBlock(m_hostOfEarly, block, true);
}

int CPictureReceiver::Percent() const
{
    // The 64-bit factor keeps the product from overflowing, and the division rounds down: 2 of 3
    // pieces give 66. Before the first piece m_count is 0 and must not be divided by.
    return m_count == 0 ? 0 : static_cast<int>(100ull * m_received / m_count);
}

// When this returns true, ownership has moved into m_entries and the caller's pointer is empty;
// when it returns false, the message is untouched.
bool CPictureReceiver::Take(std::unique_ptr<DPM_MESSAGE> &message, DPID from, bool fromHost, bool own)
{
    if (m_state == State::Idle || !message)
        return false;
    const int type = message->m_nType;
    if (!DpmIsCanvasType(type) && !DpmIsRecordType(type))
        return false; // chat and control messages are the window's at once
    if (own) {
        // Without the order, a local message was already noted by OnOwnSent when it was sent, so
        // keeping it here as well would draw it twice.
        if (!m_ordered)
            return false;
        m_entries.push_back(Entry{Entry::Own, std::move(message), m_local});
        return true;
    }
    // Without the order, the host's messages before the header were sent
    // before its picture was taken: handled at once, they draw on a canvas
    // the picture will replace, and the header brings the host's record as
    // it was then. In the order, everything after the cut is held alike.
    if (!m_ordered && m_state == State::Awaiting && fromHost)
        return false;
    // Copied while the sender is still in the roster, because it may be gone by the time Finish
    // replays the message.
    KeepRecord(from);
    m_entries.push_back(Entry{Entry::Held, std::move(message), from});
    if (m_entries.size() > kMaxHeld) {
        // m_host is 0 until a header has come, and then there is no transfer to stop.
        if (m_host != 0)
            m_hooks.send(catchup::Write(catchup::Stop{m_transfer, catchup::StopReason::Abandoned}), m_host);
        Finish(nullptr, QString::fromUtf8(kStalledText).arg(Percent()), true);
    }
    // Still true after giving up: Finish has already handled this message along with the rest, so
    // the window must not handle it again.
    return true;
}

bool CPictureReceiver::DeferLeaving(DPID id)
{
    if (m_state == State::Idle)
        return false;
    m_entries.push_back(Entry{Entry::Left, nullptr, id});
    return true;
}

void CPictureReceiver::OnOwnSent(const DPM_MESSAGE &message, DPID to)
{
    // In the order, the local messages come back at their places instead.
    if (QThread::currentThread() != thread() || m_state == State::Idle || to != 0 || m_ordered)
        return;
    const int type = message.m_nType;
    if (!DpmIsCanvasType(type) && type != DPMT_USERFONT)
        return;
    // The caller keeps its message, so an independent copy is made by writing it out and reading
    // it back; if that fails, nothing is kept.
    const std::vector<std::uint8_t> block = message.Serialize();
    std::unique_ptr<DPM_MESSAGE> copy(CVMessageQueue::CreateFromBlock(block.data(), block.size()));
    if (copy)
        m_entries.push_back(Entry{Entry::Own, std::move(copy), m_local});
}

void CPictureReceiver::OnBlock(DPID from, const std::vector<std::uint8_t> &block, bool fromHost)
{
    if (m_state == State::Idle && m_expectingRepair && fromHost && m_early.size() < kMaxEarly) {
        m_early.push_back(block);
        m_hostOfEarly = from;
        return;
    }
    if (m_state == State::Idle || !fromHost)
        return;
    // A block whose kind cannot be told is treated as an Ack, which falls to the default case and
    // is ignored.
    switch (catchup::KindOf(block.data(), block.size()).value_or(catchup::Kind::Ack)) {
    case catchup::Kind::Header:
        if (const auto header = catchup::ReadHeader(block.data(), block.size()); header && m_state == State::Awaiting)
            OnHeader(*header, from);
        return;
    case catchup::Kind::Piece:
        if (const auto piece = catchup::ReadPiece(block.data(), block.size()); piece && m_state == State::Receiving)
            OnPiece(*piece);
        return;
    case catchup::Kind::Stop:
        if (const auto stop = catchup::ReadStop(block.data(), block.size());
            stop && m_state == State::Receiving && stop->transfer == m_transfer)
            Finish(nullptr, QString::fromUtf8(kNoPictureText), true);
        return;
    default:
        return;
    }
}

void CPictureReceiver::OnHeader(const catchup::Header &header, DPID host)
{
    // Leaving Awaiting makes OnBlock ignore a second header for the same catch-up.
    m_state = State::Receiving;
    m_host = host;
    m_transfer = header.transfer;
    m_width = header.width;
    m_height = header.height;
    if (g_pAppState != nullptr) {
        const auto lock = g_pAppState->LockRoster();
        for (const catchup::Record &r : header.records) {
            if (r.id == m_local && m_ordered && m_hooks.ownRecord)
                m_hooks.ownRecord(r.player); // the local record as the picture was drawn with it
            // The local player's roster entry is not overwritten from here, and players who have
            // left are not brought back.
            if (r.id == m_local || r.id == 0 || !m_hooks.isPresent(r.id))
                continue;
            CVPlayer *player = nullptr;
            if (g_pAppState->FindPlayer(r.id, player) && player != nullptr)
                *player = r.player;
            else
                g_pAppState->AddPlayer(std::make_unique<CVPlayer>(r.player));
            // Assigned rather than emplaced: a copy KeepRecord made from the roster before the
            // header came must give way to the record that matches the picture.
            m_records[r.id] = r.player;
            if (r.id == host) {
                // The session's one secondary colour, as the host has it.
                const COLORREF secondary = r.player.m_pen.m_crSecondary;
                ChangeLocalPlayer([secondary](CVPlayer &local) { local.m_pen.m_crSecondary = secondary; });
                // The replay record was copied in Begin, before this colour was known, so it needs
                // the change too.
                m_ownRecord.m_pen.m_crSecondary = secondary;
            }
        }
    }
    m_hooks.rosterChanged();
    m_deadline.start(m_pieceWaitMs);
}

void CPictureReceiver::OnPiece(const catchup::Piece &piece)
{
    // Pieces are taken strictly in sequence, and the first one fixes the count. After pieces 0 and
    // 1, m_received is 2 and just index 2 fits; a repeat or a gap is dropped without an
    // acknowledgement and without restarting the deadline.
    if (piece.transfer != m_transfer || piece.index != m_received || (m_count != 0 && piece.count != m_count))
        return;
    m_count = piece.count;
    m_png.append(reinterpret_cast<const char *>(piece.bytes.data()), static_cast<qsizetype>(piece.bytes.size()));
    ++m_received;
    // Acknowledges a number of pieces, not an index: piece 0 is answered with 1.
    m_hooks.send(catchup::Write(catchup::Ack{m_transfer, m_received}), m_host);
    if (m_received < m_count) {
        m_hooks.progress(QString::fromUtf8(kProgressText).arg(Percent()));
        m_deadline.start(m_pieceWaitMs);
        return;
    }
    const QImage picture = QImage::fromData(m_png, "PNG");
    // The size must agree with the header, or the picture is refused as unreadable even though it
    // decoded.
    if (picture.isNull() || picture.width() != m_width || picture.height() != m_height) {
        Finish(nullptr, QString::fromUtf8(kUnreadableText), true);
        return;
    }
    Finish(&picture, QString::fromUtf8(m_repair ? kRepairedText : kArrivedText), false);
}

void CPictureReceiver::OnTimeout()
{
    if (m_state == State::Awaiting) {
        Finish(nullptr, QString::fromUtf8(kNoHeaderText), true);
        return;
    }
    if (m_state != State::Receiving)
        return;
    // Tells the host to end its transfer. In the Awaiting case above there is no host or transfer
    // id to address yet.
    m_hooks.send(catchup::Write(catchup::Stop{m_transfer, catchup::StopReason::Abandoned}), m_host);
    Finish(nullptr, QString::fromUtf8(kStalledText).arg(Percent()), true);
}

void CPictureReceiver::Abort(const QString &why)
{
    // Cleared even when idle, since a repair may have been asked for without its Begin having
    // come.
    m_expectingRepair = false;
    m_early.clear();
    if (m_state != State::Idle)
        Finish(nullptr, why.arg(Percent()), true);
}

void CPictureReceiver::Finish(const QImage *picture, const QString &text, bool problem)
{
    // Idle before anything is dispatched: a handler that leads back to Take or DeferLeaving is
    // then told to go ahead instead of having its message held again.
    m_state = State::Idle;
    m_deadline.stop();
    m_png.clear();
    std::deque<Entry> entries;
    // The loop runs over a local deque, so changes to m_entries made by the handlers cannot
    // disturb it. It also owns the messages until the end; the handlers get bare pointers.
    entries.swap(m_entries);
    // The picture has to be shown before the replay, or it would cover what the held messages
    // draw.
    if (picture != nullptr && m_pDoc != nullptr)
        m_pDoc->ShowPicture(*picture);
    for (Entry &e : entries) {
        switch (e.kind) {
        case Entry::Held: {
            CVPlayer sender;
            // The roster is asked anew for every entry, because an earlier Left entry in the same
            // loop may have removed the sender.
            if (g_pAppState != nullptr && g_pAppState->FindPlayer(e.from, sender))
                m_hooks.dispatch(e.message.get(), e.from);
            else
                ReplayKept(e.message.get(), e.from);
            break;
        }
        case Entry::Own:
            if (m_ordered) {
                if (m_hooks.dispatchOwn)
                    m_hooks.dispatchOwn(e.message.get());
                break;
            }
            // Drawn already on a canvas the picture has replaced.
            if (picture != nullptr && m_pDoc != nullptr && e.message != nullptr) {
                if (g_pAppState != nullptr)
                    m_ownRecord.m_pen.m_crSecondary = g_pAppState->LocalPlayerCopy().m_pen.m_crSecondary;
                m_pDoc->Replay(*e.message, m_ownRecord);
            }
            break;
        case Entry::Left:
            m_hooks.playerLeft(e.from);
            break;
        }
    }
    // Not before the loop ends: ReplayKept reads and updates these records.
    m_records.clear();
    m_hooks.progress(QString());
    m_hooks.report(text, problem);
}

void CPictureReceiver::KeepRecord(DPID id)
{
    CVPlayer record;
    // The first copy stays. Later messages from the same sender must not replace the state its
    // first held message started from.
    if (m_records.count(id) == 0 && g_pAppState != nullptr && g_pAppState->FindPlayer(id, record))
        m_records.emplace(id, record);
}

void CPictureReceiver::ReplayKept(DPM_MESSAGE *message, DPID from)
{
    // A held join brings a fresh record, which later messages from this sender are replayed with.
    // Without any record a message is skipped.
    if (const auto *join = dynamic_cast<const DPM_PLAYERJOIN *>(message)) {
        CVPlayer &record = m_records[from];
        record = join->m_player;
        record.m_dpid = from;
        return;
    }
    auto it = m_records.find(from);
    if (it != m_records.end() && m_pDoc != nullptr && message != nullptr)
        m_pDoc->Replay(*message, it->second, nullptr, from);
}
