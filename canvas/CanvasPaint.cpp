/*
 * Draws canvas operations on a GdiCanvas, either called directly or from a message. Replay picks
 * the case by the message's class, takes pen, font and last point from the sender's record, and
 * hands the drawing to the Paint functions. Pen, font and first-point messages only change that
 * record, so one sender's messages must be replayed in order. A pen or brush selected for drawing
 * is put back afterwards, but the raster operation and text settings made here stay on the canvas.
 */
#include "canvas/CanvasPaint.h"

#include "canvas/CanvasSettings.h"
#include "platform/Dib.h"
#include "platform/GdiCanvas.h"
#include "platform/PatternSet.h"
#include "protocol/DrawMessages.h"
#include "protocol/PenData.h"
#include "protocol/Player.h"

#include <algorithm>
#include <climits>

namespace vcanvas
{

namespace
{

// Puts the sender's colours the way they were when it drew the operation,
// for the length of one replay.
class SwapForReplay
{
public:
    // Toggles once when built and once when destroyed, so the colours come back on every way out
    // of the scope. The pen is held by reference and must outlive the object.
    SwapForReplay(CVPenData &pen, bool swapped) : m_pen(pen), m_bSwapped(swapped)
    {
        if (m_bSwapped)
            m_pen.ToggleSecondary();
    }
    ~SwapForReplay()
    {
        if (m_bSwapped)
            m_pen.ToggleSecondary();
    }
    SwapForReplay(const SwapForReplay &) = delete;
    SwapForReplay &operator=(const SwapForReplay &) = delete;

private:
    CVPenData &m_pen;
    bool m_bSwapped;
};

} // namespace

const CDib *PreparePattern(const CVPenData &pen, vgdi::GdiCanvas *canvas, const CPatternSet *patterns)
{
    if (!canvas || !pen.IsPattern() || !patterns)
        return nullptr;
    // The result is unsigned: kPatternStyleBase + 3 gives 3, while a style one below the base
    // wraps to 4294967295 and is refused by the next test.
    const UINT number = pen.lopnStyle - kPatternStyleBase;
    if (number > static_cast<UINT>(INT_MAX))
        return nullptr;
    const CDib *pattern = patterns->Get(static_cast<int>(number));
    if (!pattern)
        return nullptr;
    canvas->SetROP2(pen.RasterOp());
    return pattern;
}

namespace
{

CanvasRect RectOf(POINTS p1, POINTS p2)
{
    return CanvasRect{p1.x, p1.y, p2.x, p2.y};
}

// Stamps one horizontal row at the upper of the two heights, whatever the slope. From (10,50) to
// (50,20) the span is 40, k runs from 0 to 2, and stamps land at x 10, 26 and 42 with y 20; a
// single point still gets one.
void StampPattern(vgdi::GdiCanvas &dc, QPoint from, QPoint to, const CVPenData &pen, const CPatternSet *patterns)
{
    const CDib *pattern = PreparePattern(pen, &dc, patterns);
    if (pattern == nullptr || pattern->IsEmpty())
        return;
    QImage stamp = pattern->Image();
    if (stamp.width() > 16 || stamp.height() > 16)
        stamp = stamp.copy(0, 0, std::min(16, stamp.width()), std::min(16, stamp.height()));
    const int left = std::min(from.x(), to.x());
    const int right = std::max(from.x(), to.x());
    const int top = std::min(from.y(), to.y());
    for (int k = 0; k <= (right - left) / 16; ++k)
        dc.BitBltAnd(left + 16 * k, top, stamp);
}

void Mark(ReplayMark *mark, ReplayMark::Kind kind, QPoint a, QPoint b)
{
    if (mark != nullptr)
        *mark = ReplayMark{kind, a, b};
}

} // namespace

// A pen that yields no QPen paints nothing, nor does a pattern pen whose bitmap is not found.
void PaintLine(vgdi::GdiCanvas &dc, QPoint from, QPoint to, const CVPenData &pen, const CPatternSet *patterns)
{
    if (pen.IsPattern()) {
        StampPattern(dc, from, to, pen, patterns);
    } else if (const std::optional<QPen> linePen = pen.PreparePen(&dc)) {
        const QPen previous = dc.SelectPen(*linePen);
        dc.MoveTo(from.x(), from.y());
        dc.LineTo(to.x(), to.y());
        dc.SelectPen(previous);
    }
}

void PaintFigure(vgdi::GdiCanvas &dc, const CanvasRect &r, const CVPenData &pen, bool fill, bool ellipse)
{
    QPen outline;
    if (pen.IsPattern()) {
        // A pattern cannot outline a figure: a solid line of the pen's width
        // in the primary colour stands in for it.
        outline = vgdi::GdiPen(PS_SOLID, pen.lopnWidth.x, pen.lopnColor);
        // R2_MASKPEN combines the pen with the picture by AND, R2_COPYPEN overwrites it.
        dc.SetROP2(pen.m_bMask ? R2_MASKPEN : R2_COPYPEN);
    } else {
        // Without a usable pen the null pen drops only the outline, and the filling is still
        // drawn.
        outline = pen.PreparePen(&dc).value_or(vgdi::GdiPen(PS_NULL, 1, 0));
    }
    QBrush brush = vgdi::GdiNullBrush();
    if (fill)
        brush = pen.PrepareBrush(&dc).value_or(vgdi::GdiNullBrush());
    const QPen previousPen = dc.SelectPen(outline);
    const QBrush previousBrush = dc.SelectBrush(brush);
    if (ellipse)
        dc.Ellipse(r.left, r.top, r.right, r.bottom);
    else
        dc.Rectangle(r.left, r.top, r.right, r.bottom);
    dc.SelectPen(previousPen);
    dc.SelectBrush(previousBrush);
}

void PaintFloodFill(vgdi::GdiCanvas &dc, QPoint seed, const CVPenData &pen)
{
    if (const std::optional<QBrush> brush = pen.PrepareBrush(&dc)) {
        const QBrush previous = dc.SelectBrush(*brush);
        dc.FloodFillSurface(seed.x(), seed.y());
        dc.SelectBrush(previous);
    }
}

// Clears by drawing a filled rectangle over the canvas with the pen itself, so the pen's settings
// apply. In Replay this toggle comes on top of the message's swap: with both in force the colours
// are toggled twice.
void PaintEraseAll(vgdi::GdiCanvas &dc, CVPenData &pen, bool usePrimary)
{
    const QImage *image = dc.Image();
    const CanvasRect whole{0, 0, image != nullptr ? image->width() : 0, image != nullptr ? image->height() : 0};
    SwapForReplay erase(pen, !usePrimary);
    PaintFigure(dc, whole, pen, true, false);
}

// Takes its colour from the caller alone; no pen or swap plays a part.
void PaintColorFill(vgdi::GdiCanvas &dc, COLORREF color)
{
    const QImage *image = dc.Image();
    if (image != nullptr)
        dc.FillSolidRect(image->rect(), color);
}

void PaintString(vgdi::GdiCanvas &dc, QPoint at, const QString &text, const CVPlayer &player)
{
    const CVPenData &pen = player.m_pen;
    DPM_USERFONT fontMessage;
    player.FillFontMessage(fontMessage);
    const QFont font = CanvasTextFont(QString::fromStdString(fontMessage.GetFace()), fontMessage.m_nSize);
    dc.SetBkColor(pen.m_crSecondary);
    dc.SetTextColor(pen.lopnColor);
    // A mask pen leaves the picture visible behind the letters; otherwise the text's background is
    // filled with the secondary colour.
    dc.SetBkMode(pen.m_bMask ? TRANSPARENT : OPAQUE);
    dc.TextOut(at.x(), at.y(), text, font);
}

bool Replay(vgdi::GdiCanvas &dc, const DPM_MESSAGE &message, CVPlayer &record, const CPatternSet *patterns,
            ReplayMark *mark)
{
    // Set first, so that messages without a mark, and those refused with FALSE, leave None behind.
    Mark(mark, ReplayMark::None, {}, {});
    CVPenData &pen = record.m_pen;
    // Most derived classes first: a next point is a first point too, a
    // marked point a text.
    if (const auto *m = dynamic_cast<const DPM_USERFONT *>(&message)) {
        record.ApplyFont(*m);
    } else if (const auto *m = dynamic_cast<const DPM_PENDAT *>(&message)) {
        pen = m->m_pen;
    } else if (const auto *m = dynamic_cast<const DPM_FREELINEB *>(&message)) {
        // The last point as the wire would carry it.
        const QPoint from = ToQPoint(ToPoints(record.m_ptLast));
        const QPoint to = ToQPoint(m->m_pt);
        {
            SwapForReplay swap(pen, m->m_bSwap != 0);
            PaintLine(dc, from, to, pen, patterns);
        }
        // The next segment starts here: a first point at (10,10) and next points at (20,10) and
        // (30,10) paint x 10 to 20, then 20 to 30.
        record.m_ptLast = to;
        Mark(mark, ReplayMark::Tracker, to, from);
    } else if (const auto *m = dynamic_cast<const DPM_FREELINEA *>(&message)) {
        record.m_ptLast = ToQPoint(m->m_pt);
    } else if (const auto *m = dynamic_cast<const DPM_RECT *>(&message)) {
        {
            SwapForReplay swap(pen, m->m_bSwap != 0);
            PaintFigure(dc, RectOf(m->m_pt1, m->m_pt2), pen, m->m_bFill != 0, false);
        }
        Mark(mark, ReplayMark::Tracker, ToQPoint(m->m_pt1), ToQPoint(m->m_pt2));
    } else if (const auto *m = dynamic_cast<const DPM_ELLIPSE *>(&message)) {
        {
            SwapForReplay swap(pen, m->m_bSwap != 0);
            PaintFigure(dc, RectOf(m->m_pt1, m->m_pt2), pen, m->m_bFill != 0, true);
        }
        Mark(mark, ReplayMark::Tracker, ToQPoint(m->m_pt1), ToQPoint(m->m_pt2));
    } else if (const auto *m = dynamic_cast<const DPM_FLOODFILL *>(&message)) {
        {
            SwapForReplay swap(pen, m->m_bSwap != 0);
            PaintFloodFill(dc, ToQPoint(m->m_pt), pen);
        }
        Mark(mark, ReplayMark::Tracker, ToQPoint(m->m_pt), ToQPoint(m->m_pt));
    } else if (const auto *m = dynamic_cast<const DPM_SHOWMESSAGE *>(&message)) {
        // Only places the mark; nothing is painted.
        Mark(mark, ReplayMark::Tracker, ToQPoint(m->m_pt), ToQPoint(m->m_pt));
    } else if (const auto *m = dynamic_cast<const DPM_STRING *>(&message)) {
        PaintString(dc, ToQPoint(m->m_pt), QString::fromStdString(m->GetText()), record);
    } else if (const auto *m = dynamic_cast<const DPM_ERASEALL *>(&message)) {
        {
            SwapForReplay swap(pen, m->m_bSwap != 0);
            PaintEraseAll(dc, pen, m->m_bUsePrimary != 0);
        }
        Mark(mark, ReplayMark::Erased, {}, {});
    } else if (const auto *m = dynamic_cast<const DPM_COLORFILL *>(&message)) {
        PaintColorFill(dc, m->m_crColor);
    } else {
        return false;
    }
    return true;
}

// Must agree with Replay: CanvasHistory leaves out of its rebuilds whatever this denies. A first
// point is absent because it only stores a position, which the next point's own record carries.
bool Paints(const DPM_MESSAGE &message)
{
    switch (message.m_nType) {
    case DPMT_FREELINEB:
    case DPMT_FREELINEB_ALT:
    case DPMT_RECTFILL:
    case DPMT_RECT:
    case DPMT_ELLIPSEFILL:
    case DPMT_ELLIPSE:
    case DPMT_FLOODFILL:
    case DPMT_STRING:
    case DPMT_ERASEALL:
    case DPMT_COLORFILL:
        return true;
    default:
        return false;
    }
}

// The message names only the seed; how far the fill spreads depends on the picture around it.
bool ReachesBeyondItsBox(const DPM_MESSAGE &message)
{
    return message.m_nType == DPMT_FLOODFILL;
}

} // namespace vcanvas
