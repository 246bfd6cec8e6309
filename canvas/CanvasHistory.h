#pragma once

// The committed picture's history: every ordered message applied to it
// since the window's start, with the sender and the record it was replayed
// with, grouped into steps, and copies of the picture (snapshots) to replay
// from.
//
// A step is what one gesture of one participant made: a free-hand line
// from its first point on (press to release; a polygon's clicks), a figure,
// a fill, a text, a clear. The grouping reads only the sender's own
// messages, so every canvas, and the sender itself before the order has
// returned them, numbers the steps alike (serial 1, 2, ... per sender).
//
// Taking a step out or putting it back rebuilds the picture from the
// newest snapshot before the step, replaying every later message that is
// not part of an undone step with the record it was first drawn with: XOR
// strokes, mask pens and fills above it come out as if it had never been
// drawn. Every rule that decides what can be undone reads only the order,
// so every canvas decides alike; snapshots are only a cache.
//
// Bounds: the window keeps at least each sender's last kStepsPerSender
// steps, and at most kMaxEntries messages; snapshots together stay under
// the byte cap (the oldest ones are thinned first; the one at the window's
// start always stays).

#include "platform/WinTypes.h"
#include "protocol/Player.h"

#include <QImage>
#include <QRect>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class CPatternSet;
class DPM_MESSAGE;

namespace vcanvas
{

// Splits one sender's messages into steps, message by message.
class StepGrouper
{
public:
    // The serial of the step `message` belongs to (0: none, it paints
    // nothing and is no step's start), and whether it starts a new one.
    std::uint32_t Next(const DPM_MESSAGE &message, bool *started = nullptr);
    std::uint32_t Last() const { return m_serial; }

private:
    std::uint32_t m_serial = 0;
    bool m_strokeOpen = false;
};

class CanvasHistory
{
public:
    static constexpr int kStepsPerSender = 32;
    static constexpr std::size_t kMaxEntries = 60000;
    static constexpr std::size_t kDefaultSnapshotBytes = std::size_t(100) << 20;
    // A snapshot after every this many messages (fewer when the cap thins them).
    static constexpr std::size_t kSnapshotEvery = 200;

    using StepKey = std::pair<DPID, std::uint32_t>; // sender, serial

    enum class Outcome { Done, Nothing, TooOld };

    // Starts over from `picture` (a copy is kept) with no history.
    void Reset(const QImage &picture);
    void Clear();
    bool IsEmpty() const { return m_entries.empty(); }
    void SetSnapshotCap(std::size_t bytes) { m_snapshotCap = bytes; }

    // A message of `sender` just applied to `picture` with `recordBefore`
    // (the sender's record as it was before the message changed it).
    void Append(DPID sender, const DPM_MESSAGE &message, const CVPlayer &recordBefore, const QImage &picture,
                const CPatternSet *patterns);

    // `by` takes out `target`'s newest step that is not undone (any
    // participant's own; the host anyone's). With Done, `picture` is
    // rebuilt and `changed` says where it may differ.
    Outcome Undo(DPID target, DPID by, QImage &picture, const CPatternSet *patterns, QRect *changed);
    // `sender` puts back the step it undid last, unless it drew a new step since.
    Outcome Redo(DPID sender, QImage &picture, const CPatternSet *patterns, QRect *changed);

    // The picture as it would be with the steps in `flipped` undone when
    // they are not and put back when they are (the local participant's own
    // undo before the order confirms it). Steps the window does not hold
    // are left alone; without any, `out` is the picture at the window's end
    // as it was handed in.
    void RebuildFlipped(QImage &out, const std::set<StepKey> &flipped, const CPatternSet *patterns) const;

    // One sender's steps still in the window, oldest first, with whether
    // each is undone; the steps it may redo, newest last; the serial of its
    // newest step; and the grouping state after its last message.
    std::vector<std::pair<std::uint32_t, bool>> StepsOf(DPID sender) const;
    std::vector<std::uint32_t> RedoOf(DPID sender) const;
    bool IsUndone(const StepKey &step) const;
    StepGrouper GrouperOf(DPID sender) const;
    // Carries a sender's grouping over a Reset (the local participant's,
    // whose messages still out are grouped as they were sent).
    void SetGrouper(DPID sender, const StepGrouper &grouper) { m_senders[sender].grouper = grouper; }
    // Whether the sender has steps older than the window.
    bool HasOlderSteps(DPID sender) const;

    std::size_t EntryCount() const { return m_entries.size(); }
    std::size_t SnapshotCount() const { return m_snapshots.size(); }
    std::size_t SnapshotBytes() const;
    std::size_t StepCount() const { return m_steps.size(); }

private:
    struct Entry {
        DPID sender = 0;
        std::unique_ptr<DPM_MESSAGE> message;
        CVPlayer record;
        std::uint32_t serial = 0; // 0: part of no step
    };
    struct Step {
        std::uint64_t first = 0; // position of its first message
        bool undone = false;
    };
    struct Sender {
        StepGrouper grouper;
        std::deque<std::uint32_t> serials; // its steps in the window, oldest first
        std::vector<std::uint32_t> redo;
        bool older = false;
    };
    struct Snapshot {
        std::uint64_t position = 0; // the picture before the message at this position
        QImage picture;
    };

    // Replays the messages from `position` to the end over `picture`,
    // leaving out those of undone steps (and flipping those in `flipped`).
    void ReplayFrom(std::uint64_t position, QImage &picture, const std::set<StepKey> &flipped,
                    const CPatternSet *patterns) const;
    const Snapshot &SnapshotBefore(std::uint64_t position) const;
    bool Undone(DPID sender, std::uint32_t serial, const std::set<StepKey> &flipped) const;
    Outcome Rebuild(const StepKey &step, QImage &picture, const CPatternSet *patterns, QRect *changed);
    void MoveWindow(const CPatternSet *patterns);
    void ThinSnapshots();
    const Entry &At(std::uint64_t position) const { return m_entries[position - m_start]; }

    std::uint64_t m_start = 0; // position of the first message kept
    std::deque<Entry> m_entries;
    std::map<StepKey, Step> m_steps;
    std::map<DPID, Sender> m_senders;
    std::deque<Snapshot> m_snapshots; // the first is at m_start
    std::size_t m_snapshotCap = kDefaultSnapshotBytes;
};

} // namespace vcanvas
