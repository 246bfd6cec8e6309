#pragma once

// The committed picture of a session in the host's one order, and the
// participant's own operations that the order has not returned yet.
//
// Two pictures:
//  - the committed picture C: every ordered message applied in its order and
//    nothing else. Every participant's C at the same place in the order is
//    the same, pixel for pixel (the self-check compares exactly this);
//  - the shown picture D, the window's canvas: C with the participant's own
//    pending operations drawn on top, in their order. With nothing pending
//    D is C.
// Own operations are drawn on D at once (by the view) and kept here with
// the record they were drawn with and the area they changed. When the
// order returns one, it is applied to C with the record the others replay
// it with; D needs nothing unless those records differ. Another
// participant's message is applied to C, and D is repaired where it
// changed: C's pixels are copied into the region, grown until no pending
// operation crosses its edge, and the pending operations inside it drawn
// again. Disjoint areas commute, so only that region is ever touched; a
// flood fill, whose reach depends on what came first, counts as the whole
// canvas while it is pending.
//
// C keeps its history (CanvasHistory), so that any participant's step can
// be taken out or put back at the place of its undo or redo in the order.
// The participant's own undo shows at once: until the order returns it, D
// is drawn from P, the committed picture as it will be once the order has
// confirmed every own undo and redo still out, instead of from C.
//
// User-interface thread only.

#include "canvas/CanvasHistory.h"
#include "canvas/CanvasPaint.h"
#include "protocol/Player.h"

#include <QImage>
#include <QRect>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vgdi
{
class GdiCanvas;
}
class CPatternSet;
class DPM_MESSAGE;

class CVCommittedCanvas
{
public:
    // Past this many pending operations the participant stops predicting
    // (D becomes C) until the order has returned all it sent.
    static constexpr std::size_t kMaxPending = 4000;

    CVCommittedCanvas();
    ~CVCommittedCanvas();
    CVCommittedCanvas(const CVCommittedCanvas &) = delete;
    CVCommittedCanvas &operator=(const CVCommittedCanvas &) = delete;

    // Starts over on `shown` (the window's canvas, which must outlive this
    // object or the next Start): C is a copy of it, nothing is pending, and
    // `self` is the local record as the others hold it.
    void Start(QImage *shown, vgdi::GdiCanvas *shownDc, const CVPlayer &self);
    // Forgets both pictures' link: outside an ordered session D is all there is.
    void Stop();
    bool IsActive() const { return m_shown != nullptr; }
    // The pattern bitmaps every replay stamps with (the document's).
    void SetPatterns(const CPatternSet *patterns) { m_patterns = patterns; }

    // ---- own operations ----
    bool Predicting() const { return m_predicting; }
    // An own operation drawn on D just now with `drawnWith` (the record as
    // the others will replay it), changing `area` of D. Messages that paint
    // nothing need not come here. `midStroke`: the mouse is still down, so
    // the prediction is not given up now even past the limit.
    void AddPending(const DPM_MESSAGE &message, const CVPlayer &drawnWith, QRect area, bool midStroke);
    // Counts an own painting operation that was sent without being drawn
    // (while not predicting).
    void SentUnpredicted() { ++m_unpredicted; }
    // Every own canvas message handed to the order, in its order (before
    // AddPending): it may begin one of the participant's own steps.
    void NoteSent(const DPM_MESSAGE &message);
    std::size_t PendingCount() const { return m_pending.size(); }
    // An own operation drawn on D whose send was refused: D is drawn again
    // inside `area` without it. Returns the area of D that changed.
    QRect Retract(QRect area) { return IsActive() ? Repair(area) : QRect(); }

    // ---- ordered messages ----
    // Another participant's canvas message with its sender's `record`
    // (changed as the message changes it). Returns the area of D that
    // changed; `mark` tells where to show the sender's name.
    QRect ApplyOther(const DPM_MESSAGE &message, CVPlayer &record, vcanvas::ReplayMark *mark = nullptr,
                     DPID sender = 0);
    // The local participant's own canvas message (`self` its id), back at
    // its place.
    QRect CommitOwn(const DPM_MESSAGE &message, DPID self = 0);

    // ---- undo and redo ----
    using Outcome = vcanvas::CanvasHistory::Outcome;
    // An undo (`by` takes out `target`'s newest step) or a redo (`by`
    // puts back its own last undone step) at its place in the order.
    // `own`: the local participant's, which D shows already. Returns the
    // outcome; `changed` gets the area of D to show again.
    Outcome ApplyUndo(DPID target, DPID by, bool redo, bool own, QRect *changed);
    // Whether the local participant (`self`) has a step it can undo, or
    // one it can redo, counting what it sent that the order has not returned.
    bool CanUndoOwn(DPID self) const;
    bool CanRedoOwn(DPID self) const;
    // The local participant's undo or redo, sent just now: D shows it at
    // once. Returns the area of D that changed.
    QRect PredictOwn(DPID self, bool redo);
    const vcanvas::CanvasHistory &History() const { return m_history; }
    vcanvas::CanvasHistory &History() { return m_history; }
    // The local record as the others hold it (pen, font, last point).
    CVPlayer &Self() { return m_self; }

    // ---- the committed picture ----
    const QImage &Picture() const { return m_committed; }
    vgdi::GdiCanvas *PictureDC() const { return m_committedDc.get(); }
    // C becomes `picture` (a late joiner's or a repaired one), and D is C
    // with the pending operations drawn again. Returns the area of D.
    QRect SetPicture(const QImage &picture);
    // A 64-bit hash of C's pixels.
    std::uint64_t Hash() const;

private:
    struct Pending {
        std::vector<std::uint8_t> bytes;
        std::unique_ptr<DPM_MESSAGE> message;
        CVPlayer drawnWith;
        QRect area;
        std::uint32_t serial = 0; // the own step it belongs to
    };
    // The local participant's steps as it sees them: those in the history,
    // those still pending, and its undos and redos still out.
    struct OwnSteps {
        std::vector<std::pair<std::uint32_t, bool>> steps; // serial, undone
        std::vector<std::uint32_t> redo;
    };

    // Copies C into D inside `seed` grown over the pending areas it meets,
    // then draws those pending operations again. Returns the region.
    QRect Repair(QRect seed);
    QRect WholeCanvas() const;
    void GiveUpPrediction();
    // The picture D is drawn from: P while own undos are out, else C.
    const QImage &Source() const { return m_predicted ? *m_predicted : m_committed; }
    // The own steps as the history has them, with the pending ones after.
    void ResyncOwn(DPID self);
    // The own steps whose undone mark D shows differently from C.
    std::set<vcanvas::CanvasHistory::StepKey> Flipped(DPID self) const;
    // P made again from the history, and D from it.
    QRect RebuildPredicted(DPID self);
    bool PendingHidden(const Pending &p) const;

    const CPatternSet *m_patterns = nullptr;
    QImage *m_shown = nullptr;
    vgdi::GdiCanvas *m_shownDc = nullptr;
    QImage m_committed;
    std::unique_ptr<vgdi::GdiCanvas> m_committedDc;
    CVPlayer m_self;
    std::deque<Pending> m_pending;
    vcanvas::CanvasHistory m_history;
    // The own messages sent, grouped as the history will group them.
    vcanvas::StepGrouper m_sent;
    std::uint32_t m_lastSentSerial = 0;
    OwnSteps m_own;
    DPID m_ownId = 0;
    // Own undos and redos sent that the order has not returned.
    int m_ownRequests = 0;
    std::optional<QImage> m_predicted;
    std::unique_ptr<vgdi::GdiCanvas> m_predictedDc;
    std::set<vcanvas::CanvasHistory::StepKey> m_hidden;
    bool m_predicting = true;
    // Own painting operations sent while not predicting, still to come back.
    std::size_t m_unpredicted = 0;
};
