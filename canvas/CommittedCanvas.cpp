/*
 * Keeps C, painted strictly in the host's order, apart from D, the picture the window shows, where
 * own operations appear at once. An own operation goes through NoteSent and AddPending, waits in a
 * queue and leaves it when CommitOwn meets it in the order. ApplyOther paints everyone else's on
 * C, and Repair then paints the waiting ones over it again on D. PredictOwn shows an own undo
 * early by way of a third picture, P, which is C with the own undos still out, and ApplyUndo
 * settles it when the order brings the answer.
 */
#include "canvas/CommittedCanvas.h"

#include "platform/GdiCanvas.h"
#include "protocol/DrawMessages.h"
#include "protocol/MessageQueue.h"

#include <cstring>

namespace
{

// Whether two records replay an operation alike: the same pen, font and
// last point (the point as the wire carries it).
bool ReplaysAlike(const CVPlayer &a, const CVPlayer &b)
{
    std::uint8_t penA[CVPenData::kWireSize];
    std::uint8_t penB[CVPenData::kWireSize];
    a.m_pen.WriteWire(penA);
    b.m_pen.WriteWire(penB);
    const POINTS lastA = ToPoints(a.m_ptLast);
    const POINTS lastB = ToPoints(b.m_ptLast);
    return std::memcmp(penA, penB, sizeof penA) == 0 && a.m_pen.m_bSecondary == b.m_pen.m_bSecondary &&
           a.GetFontFace() == b.GetFontFace() && a.m_nFontSize == b.m_nFontSize && lastA.x == lastB.x &&
           lastA.y == lastB.y;
}

void CopyPixels(const QImage &from, QImage &to, const QRect &area)
{
    // Clipped to both images, so they may differ in size. Both must hold 4 bytes a pixel.
    const QRect r = area & from.rect() & to.rect();
    if (r.isEmpty())
        return;
    const std::size_t bytes = static_cast<std::size_t>(r.width()) * 4;
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memcpy(to.scanLine(y) + r.left() * 4, from.constScanLine(y) + r.left() * 4, bytes);
}

} // namespace

CVCommittedCanvas::CVCommittedCanvas() = default;
CVCommittedCanvas::~CVCommittedCanvas() = default;

void CVCommittedCanvas::Start(QImage *shown, vgdi::GdiCanvas *shownDc, const CVPlayer &self)
{
    // Clears the old state first, so a missing or empty canvas leaves this stopped. `shown` and
    // `shownDc` are only borrowed and must stay valid until Stop.
    Stop();
    if (shown == nullptr || shownDc == nullptr || shown->isNull())
        return;
    m_shown = shown;
    m_shownDc = shownDc;
    // Shared with D until either is drawn on.
    m_committed = *shown;
    m_committedDc = std::make_unique<vgdi::GdiCanvas>(&m_committed);
    m_self = self;
    m_history.Reset(m_committed);
    m_ownId = self.m_dpid;
}

void CVCommittedCanvas::Stop()
{
    m_shown = nullptr;
    m_shownDc = nullptr;
    m_committedDc.reset();
    m_committed = QImage();
    m_pending.clear();
    m_predicting = true;
    m_unpredicted = 0;
    m_history.Clear();
    m_sent = vcanvas::StepGrouper();
    m_lastSentSerial = 0;
    m_own = OwnSteps();
    m_ownRequests = 0;
    m_predictedDc.reset();
    m_predicted.reset();
    m_hidden.clear();
}

// Has to run before AddPending for the same message, which files the operation under the serial
// set here. A message that begins a new step also empties the redo list.
void CVCommittedCanvas::NoteSent(const DPM_MESSAGE &message)
{
    if (!IsActive())
        return;
    bool started = false;
    m_lastSentSerial = m_sent.Next(message, &started);
    if (started) {
        m_own.steps.emplace_back(m_lastSentSerial, false);
        m_own.redo.clear();
    }
}

QRect CVCommittedCanvas::WholeCanvas() const
{
    return m_committed.rect();
}

// Expects messages that paint: for others CommitOwn returns before it looks at the queue, so such
// an entry would stay at the front and keep the ones behind it from matching.
void CVCommittedCanvas::AddPending(const DPM_MESSAGE &message, const CVPlayer &drawnWith, QRect area,
                                   bool midStroke)
{
    if (!IsActive())
        return;
    if (!m_predicting) {
        SentUnpredicted();
        return;
    }
    Pending p;
    p.bytes = message.Serialize();
    p.message.reset(CVMessageQueue::CreateFromBlock(p.bytes.data(), p.bytes.size()));
    if (!p.message)
        return;
    p.drawnWith = drawnWith;
    // A flood fill counts as the whole canvas, so that any repair, however small, paints it again.
    p.area = vcanvas::ReachesBeyondItsBox(message) ? WholeCanvas() : area;
    p.serial = m_lastSentSerial;
    m_pending.push_back(std::move(p));
    if (m_pending.size() > kMaxPending && !midStroke)
        GiveUpPrediction();
}

// With 3 operations waiting, m_unpredicted grows by 3; CommitOwn counts one off for each painting
// message that returns, and prediction resumes at 0.
void CVCommittedCanvas::GiveUpPrediction()
{
    // Everything pending comes back as if it had never been drawn here;
    // until it has, D is C and new operations wait for the order.
    m_unpredicted += m_pending.size();
    m_pending.clear();
    m_predicting = false;
    CopyPixels(Source(), *m_shown, WholeCanvas());
}

QRect CVCommittedCanvas::ApplyOther(const DPM_MESSAGE &message, CVPlayer &record, vcanvas::ReplayMark *mark,
                                    DPID sender)
{
    if (!IsActive())
        return {};
    // Replay changes the record, so its earlier state is kept for the history and for P, which
    // must start from the same record.
    const CVPlayer before = record;
    if (!vcanvas::Replay(*m_committedDc, message, record, m_patterns, mark))
        return {};
    m_history.Append(sender, message, before, m_committed, m_patterns);
    QRect changed = m_committedDc->TakeDirtyRect();
    if (m_predictedDc) {
        CVPlayer again = before;
        vcanvas::Replay(*m_predictedDc, message, again, m_patterns);
        changed |= m_predictedDc->TakeDirtyRect();
    }
    return Repair(changed);
}

QRect CVCommittedCanvas::CommitOwn(const DPM_MESSAGE &message, DPID self)
{
    if (!IsActive())
        return {};
    const CVPlayer before = m_self;
    if (!vcanvas::Replay(*m_committedDc, message, m_self, m_patterns))
        return {};
    if (self != 0)
        m_ownId = self;
    m_history.Append(m_ownId, message, before, m_committed, m_patterns);
    QRect changed = m_committedDc->TakeDirtyRect();
    if (m_predictedDc) {
        // Into P unless the step it belongs to is undone there.
        const std::uint32_t serial = m_history.GrouperOf(m_ownId).Last();
        if (!vcanvas::Paints(message) || m_hidden.count({m_ownId, serial}) == 0) {
            CVPlayer again = before;
            vcanvas::Replay(*m_predictedDc, message, again, m_patterns);
        }
        changed |= m_predictedDc->TakeDirtyRect();
    }
    if (!vcanvas::Paints(message))
        return {};
    if (m_unpredicted > 0) {
        // Sent while not predicting: it shows now.
        if (--m_unpredicted == 0 && m_pending.empty())
            m_predicting = true;
        return Repair(changed);
    }
    // Only the front is compared, as the queue is in drawing order. Without a match nothing is
    // taken off, and Repair paints the waiting operations over the new pixels.
    if (m_pending.empty() || m_pending.front().bytes != message.Serialize())
        return Repair(changed); // never drawn here: show it as the order has it
    const Pending done = std::move(m_pending.front());
    m_pending.pop_front();
    // Drawn here with the record the others replayed it with: D has these
    // pixels already. Otherwise (a secondary colour changed in between,
    // say) D is mended where either version painted.
    if (ReplaysAlike(before, done.drawnWith))
        return {};
    // The old area belongs in the seed: the operation has left the queue, and what it painted
    // there would otherwise remain on D.
    return Repair(changed | done.area);
}

QRect CVCommittedCanvas::Repair(QRect seed)
{
    QRect region = seed & WholeCanvas();
    if (region.isEmpty())
        return {};
    // Grows the region until no waiting operation crosses its edge. Replay paints an operation
    // whole, so a crossing one would also paint outside the region, over later operations that are
    // not painted again. With a seed over x 0..9, one operation over 5..20 and another over 18..40
    // in the same rows, the region ends as 0..40. The contains test lets the loop end.
    for (bool grew = true; grew;) {
        grew = false;
        for (const Pending &p : m_pending) {
            if (p.area.intersects(region) && !region.contains(p.area)) {
                region |= p.area;
                grew = true;
            }
        }
    }
    region &= WholeCanvas();
    CopyPixels(Source(), *m_shown, region);
    for (const Pending &p : m_pending) {
        // Operations of a step undone here are left out. The rest follow in queue order, each with
        // a copy of its record, as Replay changes the record it is given.
        if (!p.area.intersects(region) || PendingHidden(p))
            continue;
        CVPlayer record = p.drawnWith;
        vcanvas::Replay(*m_shownDc, *p.message, record, m_patterns);
    }
    m_shownDc->TakeDirtyRect();
    return region;
}

QRect CVCommittedCanvas::SetPicture(const QImage &picture)
{
    if (!IsActive())
        return {};
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    // C keeps its own size: a smaller picture leaves white to the right and below, a larger one is
    // cut off.
    m_committed.fill(0xFFFFFFFFu);
    CopyPixels(source, m_committed, source.rect());
    m_committedDc->TakeDirtyRect();
    // A picture that came from elsewhere begins a new history; own undos
    // still out are told by the order as it comes.
    const vcanvas::StepGrouper ownSoFar = m_history.GrouperOf(m_ownId);
    m_history.Reset(m_committed);
    // Put back after the reset so that own serials count on and still match those NoteSent gave
    // out.
    m_history.SetGrouper(m_ownId, ownSoFar);
    m_predictedDc.reset();
    m_predicted.reset();
    m_hidden.clear();
    m_ownRequests = 0;
    ResyncOwn(m_ownId);
    const QRect whole = WholeCanvas();
    CopyPixels(m_committed, *m_shown, whole);
    for (const Pending &p : m_pending) {
        CVPlayer record = p.drawnWith;
        vcanvas::Replay(*m_shownDc, *p.message, record, m_patterns);
    }
    m_shownDc->TakeDirtyRect();
    return whole;
}

std::uint64_t CVCommittedCanvas::Hash() const
{
    // FNV-1a over 64-bit words, the pixels' colour bytes only.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const int width = m_committed.width();
    for (int y = 0; y < m_committed.height(); ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(m_committed.constScanLine(y));
        int x = 0;
        for (; x + 1 < width; x += 2) {
            const std::uint64_t word =
                (static_cast<std::uint64_t>(row[x] & 0xFFFFFFu) << 32) | (row[x + 1] & 0xFFFFFFu);
            hash = (hash ^ word) * 0x100000001b3ull;
        }
        if (x < width)
            hash = (hash ^ (row[x] & 0xFFFFFFu)) * 0x100000001b3ull;
    }
    // Mixes in the size, since the rows run on without a mark: blank canvases of 4 by 2 and 2 by 4
    // both give four equal words and differ only here.
    hash ^= static_cast<std::uint64_t>(width) << 32 | static_cast<std::uint32_t>(m_committed.height());
    return hash;
}

// ---------------------------------------------------------------------------
// Undo and redo

bool CVCommittedCanvas::PendingHidden(const Pending &p) const
{
    return !m_hidden.empty() && m_hidden.count({m_ownId, p.serial}) != 0;
}

// Makes the own step list again from the history. If its last own serial is 5 and 7 has been sent,
// 6 and 7 are added as not undone and the redo list is emptied; with nothing on its way, the
// history's redo list stands.
void CVCommittedCanvas::ResyncOwn(DPID self)
{
    m_own.steps = m_history.StepsOf(self);
    m_own.redo = m_history.RedoOf(self);
    // What was sent after the history's last own message: new steps, which
    // leave nothing to redo.
    const std::uint32_t committed = m_history.GrouperOf(self).Last();
    for (std::uint32_t serial = committed + 1; serial <= m_sent.Last(); ++serial) {
        m_own.steps.emplace_back(serial, false);
        m_own.redo.clear();
    }
}

// Picks the steps whose state here differs from the history's, either way: undone here and not
// there, or redone here and still undone there.
std::set<vcanvas::CanvasHistory::StepKey> CVCommittedCanvas::Flipped(DPID self) const
{
    std::set<vcanvas::CanvasHistory::StepKey> flipped;
    for (const auto &[serial, undone] : m_own.steps)
        if (undone != m_history.IsUndone({self, serial}))
            flipped.insert({self, serial});
    return flipped;
}

bool CVCommittedCanvas::CanUndoOwn(DPID self) const
{
    if (!IsActive())
        return false;
    for (const auto &step : m_own.steps)
        if (!step.second)
            return true;
    // Tried, the order says the step is too old.
    return m_history.HasOlderSteps(self);
}

bool CVCommittedCanvas::CanRedoOwn(DPID) const
{
    return IsActive() && !m_own.redo.empty();
}

QRect CVCommittedCanvas::PredictOwn(DPID self, bool redo)
{
    if (!IsActive())
        return {};
    if (self != 0)
        m_ownId = self;
    // Counted even if no step is found below: the request may concern a step older than those
    // listed, and ApplyUndo counts one off for each own answer.
    ++m_ownRequests;
    if (redo) {
        if (m_own.redo.empty())
            return {};
        const std::uint32_t serial = m_own.redo.back();
        m_own.redo.pop_back();
        for (auto &step : m_own.steps)
            if (step.first == serial)
                step.second = false;
    } else {
        // Takes the newest step not yet undone. Of steps 1, 2 and 3, two undos mark 3 and then 2,
        // and a redo brings back 2 first.
        auto it = std::find_if(m_own.steps.rbegin(), m_own.steps.rend(), [](const auto &s) { return !s.second; });
        if (it == m_own.steps.rend())
            return {};
        it->second = true;
        m_own.redo.push_back(it->first);
    }
    return RebuildPredicted(m_ownId);
}

QRect CVCommittedCanvas::RebuildPredicted(DPID self)
{
    m_hidden = Flipped(self);
    // Own steps still pending are not in the history: hidden only from D.
    std::set<vcanvas::CanvasHistory::StepKey> inHistory;
    for (const auto &key : m_hidden)
        if (key.second <= m_history.GrouperOf(self).Last())
            inHistory.insert(key);
    // P exists only while some own step is flipped. It is made even if those steps are all still
    // waiting: CommitOwn then keeps them off it as they arrive.
    if (m_hidden.empty()) {
        m_predictedDc.reset();
        m_predicted.reset();
    } else {
        if (!m_predicted) {
            m_predicted.emplace(m_committed.copy());
            m_predictedDc = std::make_unique<vgdi::GdiCanvas>(&*m_predicted);
        } else {
            CopyPixels(m_committed, *m_predicted, WholeCanvas());
        }
        m_history.RebuildFlipped(*m_predicted, inHistory, m_patterns);
        m_predictedDc->TakeDirtyRect();
    }
    // D again from the whole of P (or C) and the pending operations.
    const QRect whole = WholeCanvas();
    CopyPixels(Source(), *m_shown, whole);
    for (const Pending &p : m_pending) {
        if (PendingHidden(p))
            continue;
        CVPlayer record = p.drawnWith;
        vcanvas::Replay(*m_shownDc, *p.message, record, m_patterns);
    }
    m_shownDc->TakeDirtyRect();
    return whole;
}

CVCommittedCanvas::Outcome CVCommittedCanvas::ApplyUndo(DPID target, DPID by, bool redo, bool own, QRect *changed)
{
    if (changed != nullptr)
        *changed = QRect();
    if (!IsActive())
        return Outcome::Nothing;
    QRect area;
    const Outcome outcome = redo ? m_history.Redo(by, m_committed, m_patterns, &area)
                                 : m_history.Undo(target, by, m_committed, m_patterns, &area);
    m_committedDc->TakeDirtyRect();
    // The count can already be 0, as SetPicture resets it while answers may still be on their way.
    if (own && m_ownRequests > 0)
        --m_ownRequests;
    const bool mine = target == m_ownId || by == m_ownId;
    // Runs whatever the outcome, so that a step undone here but not in the history is shown again.
    if (m_ownRequests == 0 && (mine || m_predicted)) {
        // Every own undo is back: D follows C again.
        ResyncOwn(m_ownId);
        const QRect shown = RebuildPredicted(m_ownId);
        if (changed != nullptr)
            *changed = shown;
        return outcome;
    }
    if (outcome == Outcome::Done) {
        if (m_predicted) {
            // P is C with the own undos still out: made again from the history.
            const QRect whole = RebuildPredicted(m_ownId);
            if (changed != nullptr)
                *changed = whole;
        } else if (changed != nullptr) {
            *changed = Repair(area);
        }
    }
    return outcome;
}
