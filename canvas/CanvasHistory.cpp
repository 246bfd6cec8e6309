/*
 * Records ordered messages at absolute positions and repaints the picture from a snapshot when a
 * step is undone or redone. Append numbers each message through the sender's grouper, stores it
 * with the record it was drawn with, then lets MoveWindow drop old entries. Undo and Redo only
 * flip a step's flag and leave the painting to Rebuild; RebuildFlipped replays for a supposed set
 * of flips without changing any flag. Reset must come first: without a snapshot, Append records
 * nothing.
 */
#include "canvas/CanvasHistory.h"

#include "canvas/CanvasPaint.h"
#include "platform/GdiCanvas.h"
#include "protocol/DrawMessages.h"
#include "protocol/MessageQueue.h"

#include <algorithm>
#include <limits>

namespace vcanvas
{

// A message that paints nothing gives 0 and leaves an open line open, so a pen change between two
// points does not split it. First point, next point, next point, rectangle, next point are
// numbered 1, 1, 1, 2, 3.
std::uint32_t StepGrouper::Next(const DPM_MESSAGE &message, bool *started)
{
    bool starts = false;
    switch (message.m_nType) {
    case DPMT_FREELINEA:
        starts = true;
        m_strokeOpen = true;
        break;
    case DPMT_FREELINEB:
    case DPMT_FREELINEB_ALT:
        // A next point without a first one still begins a line of its own.
        starts = !m_strokeOpen;
        m_strokeOpen = true;
        break;
    default:
        if (!Paints(message)) {
            if (started != nullptr)
                *started = false;
            return 0;
        }
        starts = true;
        m_strokeOpen = false;
        break;
    }
    if (starts)
        ++m_serial;
    if (started != nullptr)
        *started = starts;
    return m_serial;
}

// The groupers go too, so a caller that needs a sender's numbering to continue must read it before
// and set it again after.
void CanvasHistory::Reset(const QImage &picture)
{
    Clear();
    m_snapshots.push_back(Snapshot{0, picture});
}

void CanvasHistory::Clear()
{
    m_start = 0;
    m_entries.clear();
    m_steps.clear();
    m_senders.clear();
    m_snapshots.clear();
}

std::size_t CanvasHistory::SnapshotBytes() const
{
    std::size_t bytes = 0;
    for (const Snapshot &s : m_snapshots)
        bytes += static_cast<std::size_t>(s.picture.sizeInBytes());
    return bytes;
}

void CanvasHistory::Append(DPID sender, const DPM_MESSAGE &message, const CVPlayer &recordBefore,
                           const QImage &picture, const CPatternSet *patterns)
{
    if (m_snapshots.empty())
        return; // never started
    // Positions count from the last Reset and do not shift when the window moves; m_entries is
    // indexed by position minus m_start.
    const std::uint64_t position = m_start + m_entries.size();
    Sender &who = m_senders[sender];
    bool started = false;
    const std::uint32_t serial = who.grouper.Next(message, &started);
    if (started) {
        m_steps[StepKey{sender, serial}] = Step{position, false};
        who.serials.push_back(serial);
        // A new step: what could be redone is gone, as in every editor.
        who.redo.clear();
    }
    // Only what the replay needs: the message and the record it was drawn with.
    const std::vector<std::uint8_t> bytes = message.Serialize();
    Entry entry;
    entry.sender = sender;
    entry.message.reset(CVMessageQueue::CreateFromBlock(bytes.data(), bytes.size()));
    entry.record = recordBefore;
    entry.serial = serial;
    m_entries.push_back(std::move(entry));

    // A snapshot's position is the first message it does not contain: after positions 0 to 199,
    // `end` is 200. `picture` must therefore already show the message being appended.
    const std::uint64_t end = position + 1;
    if (end - m_snapshots.back().position >= kSnapshotEvery) {
        m_snapshots.push_back(Snapshot{end, picture});
        ThinSnapshots();
    }
    MoveWindow(patterns);
}

void CanvasHistory::ThinSnapshots()
{
    // The one at the window's start and the newest always stay; otherwise
    // the one closest to its older neighbour goes, so that what remains is
    // spread over the window.
    while (m_snapshots.size() > 2 && SnapshotBytes() > m_snapshotCap) {
        std::size_t drop = 1;
        std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
        for (std::size_t i = 1; i + 1 < m_snapshots.size(); ++i) {
            // The gap is the distance that would remain between the two neighbours. With snapshots
            // at 0, 200, 400 and 1000 it is 400 for the second and 800 for the third, so 200 goes;
            // on a tie the older one does.
            const std::uint64_t gap = m_snapshots[i + 1].position - m_snapshots[i - 1].position;
            if (gap < smallest) {
                smallest = gap;
                drop = i;
            }
        }
        m_snapshots.erase(m_snapshots.begin() + static_cast<std::ptrdiff_t>(drop));
    }
}

void CanvasHistory::MoveWindow(const CPatternSet *patterns)
{
    const std::uint64_t end = m_start + m_entries.size();
    // Each sender's last kStepsPerSender steps stay undoable; the window
    // never holds more than kMaxEntries messages.
    std::uint64_t wanted = end;
    for (const auto &[id, who] : m_senders) {
        if (who.serials.empty())
            continue;
        // With 40 steps, `keep` is 32 and index 8 is the oldest one kept. The sender whose oldest
        // kept step starts earliest decides for all.
        const std::size_t keep = std::min<std::size_t>(who.serials.size(), kStepsPerSender);
        const std::uint32_t oldestKept = who.serials[who.serials.size() - keep];
        wanted = std::min(wanted, m_steps.at(StepKey{id, oldestKept}).first);
    }
    if (end > kMaxEntries)
        wanted = std::max(wanted, end - kMaxEntries);
    // Only whole blocks, so that the window moves seldom and every canvas
    // moves it at the same places.
    wanted -= wanted % kSnapshotEvery;
    // Moves by at least one block. With m_start 0 and the entry limit deciding, an `end` of 60199
    // gives 199, rounded to 0, and nothing happens; 60200 gives 200 and the first block goes.
    if (wanted < m_start + kSnapshotEvery)
        return;

    // The picture at `wanted`: a snapshot there, or one before it replayed on.
    const Snapshot &before = SnapshotBefore(wanted);
    QImage picture = before.picture;
    if (before.position < wanted) {
        // Drawing on a copy keeps the stored snapshot as it is. The entries up to `wanted` are
        // read here, so this must come before they are popped.
        picture = picture.copy();
        vgdi::GdiCanvas dc(&picture);
        for (std::uint64_t p = before.position; p < wanted; ++p) {
            const Entry &e = At(p);
            if (e.message == nullptr || !Paints(*e.message) || Undone(e.sender, e.serial, {}))
                continue;
            CVPlayer record = e.record;
            Replay(dc, *e.message, record, patterns);
        }
    }
    // Replaces every snapshot up to `wanted` by one exactly there, which keeps the first snapshot
    // at m_start.
    while (!m_snapshots.empty() && m_snapshots.front().position <= wanted)
        m_snapshots.pop_front();
    m_snapshots.push_front(Snapshot{wanted, picture});
    while (m_start < wanted) {
        m_entries.pop_front();
        ++m_start;
    }
    // Steps that began before the window can no longer be undone or redone.
    // One that is undone stays known as such: what of it lies inside the
    // window must stay out of every replay.
    for (auto it = m_steps.begin(); it != m_steps.end();) {
        if (it->second.first >= wanted) {
            ++it;
            continue;
        }
        Sender &who = m_senders[it->first.first];
        who.older = true;
        who.serials.erase(std::remove(who.serials.begin(), who.serials.end(), it->first.second), who.serials.end());
        who.redo.erase(std::remove(who.redo.begin(), who.redo.end(), it->first.second), who.redo.end());
        it = it->second.undone ? std::next(it) : m_steps.erase(it);
    }
}

// Needs at least one snapshot. Searches from the newest; one exactly at `position` qualifies,
// since it does not yet hold that message.
const CanvasHistory::Snapshot &CanvasHistory::SnapshotBefore(std::uint64_t position) const
{
    for (auto it = m_snapshots.rbegin(); it != m_snapshots.rend(); ++it)
        if (it->position <= position)
            return *it;
    return m_snapshots.front();
}

// Serial 0 belongs to no step and is never left out. A step no longer in the map counts as not
// undone, and being in `flipped` inverts the answer.
bool CanvasHistory::Undone(DPID sender, std::uint32_t serial, const std::set<StepKey> &flipped) const
{
    if (serial == 0)
        return false;
    const StepKey key{sender, serial};
    const auto it = m_steps.find(key);
    const bool undone = it != m_steps.end() && it->second.undone;
    return flipped.count(key) != 0 ? !undone : undone;
}

bool CanvasHistory::IsUndone(const StepKey &step) const
{
    return Undone(step.first, step.second, {});
}

// `picture` must be the state before `position`. Messages that paint nothing can be skipped,
// because each entry carries its own record with the pen, font and last point of that moment.
void CanvasHistory::ReplayFrom(std::uint64_t position, QImage &picture, const std::set<StepKey> &flipped,
                               const CPatternSet *patterns) const
{
    vgdi::GdiCanvas dc(&picture);
    for (std::uint64_t p = std::max(position, m_start); p < m_start + m_entries.size(); ++p) {
        const Entry &e = At(p);
        if (e.message == nullptr || !Paints(*e.message) || Undone(e.sender, e.serial, flipped))
            continue;
        // A copy: the record is the one this message was first drawn with.
        CVPlayer record = e.record;
        Replay(dc, *e.message, record, patterns);
    }
}

// The step's flag must be set before the call, since the replay reads it, and the step must be in
// m_steps or at() throws. The whole picture is reported as changed, with no attempt to find a
// smaller area.
CanvasHistory::Outcome CanvasHistory::Rebuild(const StepKey &step, QImage &picture, const CPatternSet *patterns,
                                              QRect *changed)
{
    const Snapshot &from = SnapshotBefore(m_steps.at(step).first);
    QImage rebuilt = from.picture.copy();
    ReplayFrom(from.position, rebuilt, {}, patterns);
    // Into the caller's image, whose drawing layer stays valid.
    if (picture.size() == rebuilt.size() && picture.format() == rebuilt.format())
        std::copy_n(rebuilt.constBits(), rebuilt.sizeInBytes(), picture.bits());
    else
        picture = rebuilt;
    if (changed != nullptr)
        *changed = picture.rect();
    return Outcome::Done;
}

// Whether `by` may do this is not checked here. With serials 1, 2, 3 and 3 already undone by the
// sender, its next undo takes out 2; `redo` is then 3, 2, and Redo puts 2 back first.
CanvasHistory::Outcome CanvasHistory::Undo(DPID target, DPID by, QImage &picture, const CPatternSet *patterns,
                                           QRect *changed)
{
    const auto found = m_senders.find(target);
    if (found == m_senders.end())
        return Outcome::Nothing;
    Sender &who = found->second;
    for (auto it = who.serials.rbegin(); it != who.serials.rend(); ++it) {
        Step &step = m_steps.at(StepKey{target, *it});
        if (step.undone)
            continue;
        step.undone = true;
        // The host taking a participant's step out is not the participant's
        // to put back.
        if (by == target)
            who.redo.push_back(*it);
        return Rebuild(StepKey{target, *it}, picture, patterns, changed);
    }
    return who.older ? Outcome::TooOld : Outcome::Nothing;
}

CanvasHistory::Outcome CanvasHistory::Redo(DPID sender, QImage &picture, const CPatternSet *patterns,
                                           QRect *changed)
{
    const auto found = m_senders.find(sender);
    if (found == m_senders.end() || found->second.redo.empty())
        return Outcome::Nothing;
    Sender &who = found->second;
    const std::uint32_t serial = who.redo.back();
    who.redo.pop_back();
    const auto step = m_steps.find(StepKey{sender, serial});
    if (step == m_steps.end() || step->second.first < m_start)
        return Outcome::TooOld;
    step->second.undone = false;
    return Rebuild(step->first, picture, patterns, changed);
}

void CanvasHistory::RebuildFlipped(QImage &out, const std::set<StepKey> &flipped, const CPatternSet *patterns) const
{
    std::uint64_t earliest = std::numeric_limits<std::uint64_t>::max();
    for (const StepKey &key : flipped) {
        // An undone step that began before the window is still in m_steps, so its position has to
        // be checked as well.
        const auto it = m_steps.find(key);
        if (it != m_steps.end() && it->second.first >= m_start)
            earliest = std::min(earliest, it->second.first);
    }
    if (earliest == std::numeric_limits<std::uint64_t>::max() || m_snapshots.empty())
        return;
    const Snapshot &from = SnapshotBefore(earliest);
    QImage rebuilt = from.picture.copy();
    ReplayFrom(from.position, rebuilt, flipped, patterns);
    if (out.size() == rebuilt.size() && out.format() == rebuilt.format())
        std::copy_n(rebuilt.constBits(), rebuilt.sizeInBytes(), out.bits());
    else
        out = rebuilt;
}

std::vector<std::pair<std::uint32_t, bool>> CanvasHistory::StepsOf(DPID sender) const
{
    std::vector<std::pair<std::uint32_t, bool>> steps;
    const auto found = m_senders.find(sender);
    if (found == m_senders.end())
        return steps;
    for (const std::uint32_t serial : found->second.serials)
        steps.emplace_back(serial, m_steps.at(StepKey{sender, serial}).undone);
    return steps;
}

std::vector<std::uint32_t> CanvasHistory::RedoOf(DPID sender) const
{
    const auto found = m_senders.find(sender);
    return found == m_senders.end() ? std::vector<std::uint32_t>() : found->second.redo;
}

// Returns a copy, so the caller can number further messages without changing the history; an
// unknown sender starts with serial 1.
StepGrouper CanvasHistory::GrouperOf(DPID sender) const
{
    const auto found = m_senders.find(sender);
    return found == m_senders.end() ? StepGrouper() : found->second.grouper;
}

bool CanvasHistory::HasOlderSteps(DPID sender) const
{
    const auto found = m_senders.find(sender);
    return found != m_senders.end() && found->second.older;
}

} // namespace vcanvas
