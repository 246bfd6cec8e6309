// Rectangle and Ellipse. A width-1 pen draws the outline as a closed chain
// of LineTo steps with one dash pattern running round it; a wider pen
// stamps its dot along the one-pixel outline, worked out as one run per
// side on every row, and the brush fills what the pen leaves inside.

#include "platform/GdiCanvas.h"

namespace vgdi
{

namespace
{

// A corner pair as the pixels it covers: left..right-1 x top..bottom-1 in
// either order of the corners; an empty rectangle when it covers nothing.
QRect BoxOf(int left, int top, int right, int bottom)
{
    left = detail::ClampCoordinate(left);
    top = detail::ClampCoordinate(top);
    right = detail::ClampCoordinate(right);
    bottom = detail::ClampCoordinate(bottom);
    if (left == right || top == bottom)
        return QRect();
    return QRect(QPoint(std::min(left, right), std::min(top, bottom)),
                 QPoint(std::max(left, right) - 1, std::max(top, bottom) - 1));
}

} // namespace

void GdiCanvas::Rectangle(int left, int top, int right, int bottom)
{
    Figure(BoxOf(left, top, right, bottom), false);
}

void GdiCanvas::Ellipse(int left, int top, int right, int bottom)
{
    Figure(BoxOf(left, top, right, bottom), true);
}

void GdiCanvas::Figure(const QRect &box, bool ellipse)
{
    if (box.isEmpty() || !HasPixels())
        return;
    // An ellipse no more than 2 pixels across either way is drawn as its
    // rectangle, whatever the pen.
    if (box.width() <= 2 || box.height() <= 2)
        ellipse = false;
    const PenState &pen = PreparedPen();
    const BrushState &brush = PreparedBrush();
    const int firstRow = std::max(box.top(), 0);
    if (pen.kind == PenState::Null) {
        if (brush.kind == BrushState::Null)
            return;
        if (!ellipse) {
            // Without a pen a rectangle loses its right column and bottom row.
            const int lastRow = std::min(box.bottom() - 1, m_image->height() - 1);
            for (int y = firstRow; y <= lastRow; ++y)
                BrushSpan(y, box.left(), box.right() - 1);
            return;
        }
        EllipseRows(box);
        FillRows(box);
        return;
    }
    if (pen.kind == PenState::Wide) {
        if (ellipse) {
            EllipseRows(box);
            EllipseOutlineRows(box);
        } else {
            RectangleRows(box);
        }
        WideOutline(box);
        return;
    }
    if (ellipse) {
        // The brush covers the whole footprint and the outline is drawn
        // over it: its pixels take the brush first, then the pen.
        EllipseRows(box);
        if (brush.kind != BrushState::Null)
            FillRows(box);
        ThinEllipseOutline(box);
        return;
    }
    if (brush.kind != BrushState::Null) {
        const int lastRow = std::min(box.bottom() - 1, m_image->height() - 1);
        for (int y = std::max(firstRow, box.top() + 1); y <= lastRow; ++y)
            BrushSpan(y, box.left() + 1, box.right() - 1);
    }
    // Anticlockwise from the top-right corner. A rectangle one pixel thick
    // is traced there and back, and a 1 x 1 one is four empty steps.
    const QPoint corners[] = {box.topRight(), box.topLeft(), box.bottomLeft(), box.bottomRight()};
    int phase = 0;
    for (int i = 0; i < 4; ++i)
        ThinLine(corners[i], corners[(i + 1) % 4], phase);
}

void GdiCanvas::RectangleRows(const QRect &box)
{
    const size_t h = size_t(box.height());
    m_rowLeft.assign(h, box.left());
    m_rowRight.assign(h, box.right());
    // The outline is the pixels with a 4-neighbour outside the box. A row
    // that is outline all through (top, bottom, or any row of a box at most
    // 2 wide) is split at the middle column, so that each side stays a path
    // running down the figure.
    const int l = box.left();
    const int r = box.right();
    const int split = l + (box.width() - 1) / 2;
    const OutlineRow through{l, std::min(r, split), std::max(l, split + 1), r};
    const OutlineRow sides{l, l, r, r};
    m_outlineRows.resize(h);
    for (size_t j = 0; j < h; ++j)
        m_outlineRows[j] = j == 0 || j + 1 == h || l + 1 >= r ? through : sides;
}

void GdiCanvas::EllipseRows(const QRect &box)
{
    detail::EllipseRegionInsets(box.width(), box.height(), m_rowLeft);
    m_rowRight.resize(m_rowLeft.size());
    for (size_t j = 0; j < m_rowLeft.size(); ++j) {
        m_rowRight[j] = box.right() - m_rowLeft[j];
        m_rowLeft[j] += box.left();
    }
}

void GdiCanvas::EllipseOutlineRows(const QRect &box)
{
    m_outlineRows.assign(size_t(box.height()), OutlineRow{INT_MAX, INT_MIN, INT_MAX, INT_MIN});
    const int split = box.left() + (box.width() - 1) / 2;
    m_outline.Build(box);
    for (int i = 0; i < m_outline.Count(); ++i) {
        const QPoint p = m_outline.At(i);
        OutlineRow &row = m_outlineRows[size_t(p.y() - box.top())];
        if (p.x() <= split) {
            row.left = std::min(row.left, p.x());
            row.leftEnd = std::max(row.leftEnd, p.x());
        } else {
            row.rightStart = std::min(row.rightStart, p.x());
            row.right = std::max(row.right, p.x());
        }
    }
}

void GdiCanvas::FillRows(const QRect &box)
{
    const int firstRow = std::max(box.top(), 0);
    const int lastRow = std::min(box.bottom(), m_image->height() - 1);
    for (int y = firstRow; y <= lastRow; ++y) {
        const size_t j = size_t(y - box.top());
        if (m_rowLeft[j] <= m_rowRight[j])
            BrushSpan(y, m_rowLeft[j], m_rowRight[j]);
    }
}

void GdiCanvas::ThinEllipseOutline(const QRect &box)
{
    m_outline.Build(box);
    const int count = m_outline.Count();
    const PenState &pen = m_penState;
    quint32 *bits = reinterpret_cast<quint32 *>(m_image->bits());
    const qsizetype stride = m_image->bytesPerLine() / 4;
    const unsigned width = unsigned(m_image->width());
    const unsigned height = unsigned(m_image->height());
    // The chain's points touch, so each LineTo step paints just its first
    // point, the dashes running on from step to step; an empty step (a
    // repeated point) paints nothing.
    int phase = 0;
    QPoint from = m_outline.At(0);
    for (int i = 0; i < count; ++i) {
        const QPoint to = m_outline.At(i + 1 == count ? 0 : i + 1);
        if (to != from) {
            const bool inside = unsigned(from.x()) < width && unsigned(from.y()) < height;
            if (pen.dashPeriod == 0) {
                if (inside) {
                    quint32 &pixel = bits[from.y() * stride + from.x()];
                    pixel = pen.ink(pixel);
                }
            } else if (inside) {
                pen.Dash(bits[from.y() * stride + from.x()], phase);
            } else if (++phase == pen.dashPeriod) {
                phase = 0;
            }
        }
        from = to;
    }
    MarkDirty(box & m_image->rect());
}

void GdiCanvas::WideOutline(const QRect &box)
{
    // The pen's dot along each side of the one-pixel outline. Each side runs
    // down the figure one row after another, so what it covers on any row is
    // a single run; the two sides' runs are then merged where they meet.
    const detail::Disc &disc = DiscFor(m_penState.width);
    const int below = disc.Rows() - 1 - disc.up;
    const int top = std::max(box.top() - disc.up, 0);
    const int bottom = std::min(box.bottom() + below, m_image->height() - 1);
    if (top > bottom)
        return;
    m_spans.Reset(top, bottom);
    m_rightSpans.Reset(top, bottom);
    const int firstRow = std::max(box.top(), top - below);
    const int lastRow = std::min(box.bottom(), bottom + disc.up);
    for (int y = firstRow; y <= lastRow; ++y) {
        const OutlineRow &row = m_outlineRows[size_t(y - box.top())];
        if (row.left <= row.leftEnd)
            detail::StampRun(m_spans, disc, y, row.left, row.leftEnd);
        if (row.rightStart <= row.right)
            detail::StampRun(m_rightSpans, disc, y, row.rightStart, row.right);
    }

    const bool fill = PreparedBrush().kind != BrushState::Null;
    for (int y = top; y <= bottom; ++y) {
        const bool hasLeft = m_spans.Has(y);
        const bool hasRight = m_rightSpans.Has(y);
        if (!hasLeft && !hasRight)
            continue;
        if (!hasLeft || !hasRight || m_rightSpans.Left(y) <= m_spans.Right(y) + 1) {
            const int l =
                std::min(hasLeft ? m_spans.Left(y) : INT_MAX, hasRight ? m_rightSpans.Left(y) : INT_MAX);
            const int r =
                std::max(hasLeft ? m_spans.Right(y) : INT_MIN, hasRight ? m_rightSpans.Right(y) : INT_MIN);
            PenSpan(y, l, r);
            continue;
        }
        if (fill && y >= box.top() && y <= box.bottom()) {
            const size_t j = size_t(y - box.top());
            const int l = std::max(m_rowLeft[j], m_spans.Right(y) + 1);
            const int r = std::min(m_rowRight[j], m_rightSpans.Left(y) - 1);
            if (l <= r)
                BrushSpan(y, l, r);
        }
        PenSpan(y, m_spans.Left(y), m_spans.Right(y));
        PenSpan(y, m_rightSpans.Left(y), m_rightSpans.Right(y));
    }
}

} // namespace vgdi
