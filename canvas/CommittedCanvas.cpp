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
    Stop();
    if (shown == nullptr || shownDc == nullptr || shown->isNull())
        return;
    m_shown = shown;
    m_shownDc = shownDc;
    // Shared with D until either is drawn on.
    m_committed = *shown;
    m_committedDc = std::make_unique<vgdi::GdiCanvas>(&m_committed);
    m_self = self;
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
}

QRect CVCommittedCanvas::WholeCanvas() const
{
    return m_committed.rect();
}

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
    p.area = vcanvas::ReachesBeyondItsBox(message) ? WholeCanvas() : area;
    m_pending.push_back(std::move(p));
    if (m_pending.size() > kMaxPending && !midStroke)
        GiveUpPrediction();
}

void CVCommittedCanvas::GiveUpPrediction()
{
    // Everything pending comes back as if it had never been drawn here;
    // until it has, D is C and new operations wait for the order.
    m_unpredicted += m_pending.size();
    m_pending.clear();
    m_predicting = false;
    CopyPixels(m_committed, *m_shown, WholeCanvas());
}

QRect CVCommittedCanvas::ApplyOther(const DPM_MESSAGE &message, CVPlayer &record, vcanvas::ReplayMark *mark)
{
    if (!IsActive() || !vcanvas::Replay(*m_committedDc, message, record, mark))
        return {};
    return Repair(m_committedDc->TakeDirtyRect());
}

QRect CVCommittedCanvas::CommitOwn(const DPM_MESSAGE &message)
{
    if (!IsActive())
        return {};
    const CVPlayer before = m_self;
    if (!vcanvas::Replay(*m_committedDc, message, m_self))
        return {};
    const QRect changed = m_committedDc->TakeDirtyRect();
    if (!vcanvas::Paints(message))
        return {};
    if (m_unpredicted > 0) {
        // Sent while not predicting: it shows now.
        if (--m_unpredicted == 0 && m_pending.empty())
            m_predicting = true;
        return Repair(changed);
    }
    if (m_pending.empty() || m_pending.front().bytes != message.Serialize())
        return Repair(changed); // never drawn here: show it as the order has it
    const Pending done = std::move(m_pending.front());
    m_pending.pop_front();
    // Drawn here with the record the others replayed it with: D has these
    // pixels already. Otherwise (a secondary colour changed in between,
    // say) D is mended where either version painted.
    if (ReplaysAlike(before, done.drawnWith))
        return {};
    return Repair(changed | done.area);
}

QRect CVCommittedCanvas::Repair(QRect seed)
{
    QRect region = seed & WholeCanvas();
    if (region.isEmpty())
        return {};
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
    CopyPixels(m_committed, *m_shown, region);
    for (const Pending &p : m_pending) {
        if (!p.area.intersects(region))
            continue;
        CVPlayer record = p.drawnWith;
        vcanvas::Replay(*m_shownDc, *p.message, record);
    }
    m_shownDc->TakeDirtyRect();
    return region;
}

QRect CVCommittedCanvas::SetPicture(const QImage &picture)
{
    if (!IsActive())
        return {};
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    m_committed.fill(0xFFFFFFFFu);
    CopyPixels(source, m_committed, source.rect());
    m_committedDc->TakeDirtyRect();
    const QRect whole = WholeCanvas();
    CopyPixels(m_committed, *m_shown, whole);
    for (const Pending &p : m_pending) {
        CVPlayer record = p.drawnWith;
        vcanvas::Replay(*m_shownDc, *p.message, record);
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
    hash ^= static_cast<std::uint64_t>(width) << 32 | static_cast<std::uint32_t>(m_committed.height());
    return hash;
}
