#pragma once

// A late joiner's side of the catch-up: it takes in the host's picture and
// makes the canvas end exactly as the host's.
//
// From the moment the joiner's player is made (Begin) the session passes it
// exactly the messages the host's session puts after the join, and the
// host's picture holds exactly those before it. So:
//  - another participant's drawing and record messages are all after the
//    join: they are held back, in the order they came, until the picture is
//    in, then replayed over it;
//  - the host's own messages reach the joiner in the order the host sent
//    them, and the header goes out the moment the picture is taken: what
//    comes before the header is in the picture already (it is handled as
//    always, on a canvas the picture then replaces); what comes after it is
//    held like the others';
//  - the header brings the records (pens, last points, fonts) the held
//    messages are replayed with, as they stood in the picture;
//  - what the joiner draws meanwhile is drawn at once and sent as always;
//    once the picture is in, it is drawn again over the picture in its place
//    among the held messages, so nothing of it is lost;
//  - departures wait in the same line, so a leaver's last messages still
//    find its record.
// In a session in the host's one order the picture is the host's committed
// picture at a place in the order (the joiner's arrival, or the place of the
// joiner's request for it), and the joiner holds every ordered message after
// that place, the host's own included, and its own messages as the order
// returns them; they are applied over the picture in that order.
// A catch-up that is cut off (no header in time, the host stops or goes, the
// picture cannot be read) replays what it holds over the canvas as it is,
// and says so.

#include "catchup/PictureWire.h"
#include "protocol/Messages.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <optional>

class CCanvasDocument;
class QImage;

class CPictureReceiver : public QObject
{
    Q_OBJECT
public:
    struct Hooks {
        // The window's usual handling of a queued message and of a departure.
        std::function<void(DPM_MESSAGE *message, DPID from)> dispatch;
        // The window's handling of a local message back at its place in the
        // order, and of the local record as the host's picture has it.
        std::function<void(DPM_MESSAGE *message)> dispatchOwn;
        std::function<void(const CVPlayer &record)> ownRecord;
        std::function<void(DPID id)> playerLeft;
        // Whether the session still knows the player (a record for one
        // who has gone is not taken from the header).
        std::function<bool(DPID id)> isPresent;
        std::function<bool(const std::vector<std::uint8_t> &block, DPID to)> send;
        // The roster changed (records from the header).
        std::function<void()> rosterChanged;
        // A line of progress ("" when done) and the final word.
        std::function<void(const QString &text)> progress;
        std::function<void(const QString &text, bool problem)> report;
    };

    static constexpr int kHeaderWaitMs = 10000; // for the header after the player is made
    static constexpr int kPieceWaitMs = 15000;  // between two pieces
    // Past this many held messages the picture is given up and what was
    // held is drawn: a catch-up never holds without bound.
    static constexpr std::size_t kMaxHeld = 200000;

    CPictureReceiver(CCanvasDocument *document, Hooks hooks, QObject *parent = nullptr);
    ~CPictureReceiver() override;

    // How long the header and each piece may take (tests shorten them).
    void SetWaits(int headerMs, int pieceMs)
    {
        m_headerWaitMs = headerMs;
        m_pieceWaitMs = pieceMs;
    }

    // The local player `local` was just made in another participant's
    // session (or, `repair`, asked for the picture again): wait for its
    // picture. `ordered`: the session is in the host's one order.
    void Begin(DPID local, bool ordered = false, bool repair = false);
    bool IsCatchingUp() const { return m_state != State::Idle; }
    // A repair was asked for: the host may answer before the request's place
    // in the order has come back here (its picture overtakes the order), so
    // what it sends meanwhile is kept for the Begin that follows.
    void ExpectRepair() { m_expectingRepair = true; }
    bool ExpectingRepair() const { return m_expectingRepair; }
    // Percent of the picture received (0 before the first piece).
    int Percent() const;

    // A queued message from `from` (`own`: a local one back at its place in
    // the order): TRUE when the catch-up holds it; FALSE when the window
    // handles it as always.
    bool Take(std::unique_ptr<DPM_MESSAGE> &message, DPID from, bool fromHost, bool own = false);
    // TRUE when the departure waits for the held messages.
    bool DeferLeaving(DPID id);
    // A message the local participant sent (on any thread; only the
    // window's own sends are kept).
    void OnOwnSent(const DPM_MESSAGE &message, DPID to);
    // A picture message from `from`.
    void OnBlock(DPID from, const std::vector<std::uint8_t> &block, bool fromHost);
    // The session is over: keep what there is.
    void Abort(const QString &why);

private:
    enum class State { Idle, Awaiting, Receiving };
    struct Entry {
        enum Kind { Held, Own, Left } kind;
        std::unique_ptr<DPM_MESSAGE> message;
        DPID from = 0;
    };

    void OnHeader(const catchup::Header &header, DPID host);
    void OnPiece(const catchup::Piece &piece);
    void OnTimeout();
    // Keeps a copy of `id`'s roster record, unless one is kept already.
    void KeepRecord(DPID id);
    // A held message whose sender the roster no longer holds, replayed with
    // the kept record.
    void ReplayKept(DPM_MESSAGE *message, DPID from);
    // Ends the catch-up: the picture (when there is one), then everything
    // held, in order.
    void Finish(const QImage *picture, const QString &text, bool problem);

    CCanvasDocument *m_pDoc;
    Hooks m_hooks;
    State m_state = State::Idle;
    DPID m_local = 0;
    DPID m_host = 0;
    bool m_ordered = false;
    bool m_repair = false;
    bool m_expectingRepair = false;
    // Picture messages from the host that came before the repair began (the
    // header and the first pieces; the host sends no more without acks).
    std::vector<std::vector<std::uint8_t>> m_early;
    static constexpr std::size_t kMaxEarly = 8;
    DPID m_hostOfEarly = 0;
    std::uint32_t m_transfer = 0;
    int m_width = 0;
    int m_height = 0;
    std::uint32_t m_count = 0;
    std::uint32_t m_received = 0;
    QByteArray m_png;
    std::deque<Entry> m_entries;
    // The local record as the others hold it, for drawing the local
    // operations again.
    CVPlayer m_ownRecord;
    // The senders' records as the held messages need them, kept apart from
    // the roster: a lost session takes the roster with it, and what was
    // held is still drawn.
    std::map<DPID, CVPlayer> m_records;
    QTimer m_deadline;
    int m_headerWaitMs = kHeaderWaitMs;
    int m_pieceWaitMs = kPieceWaitMs;
};
