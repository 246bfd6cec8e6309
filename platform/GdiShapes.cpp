// Rectangle and Ellipse. Both are worked out as the rows of their figure
// (left..right of every row inside the bounding box); the outline is the
// figure's pixels that touch the outside, the brush fills the rest, so pen
// and brush never paint the same pixel twice (it matters with XOR).

#include "platform/GdiCanvas.h"

#include <cmath>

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

// One row of the one-pixel outline: the left part left..leftEnd and the
// right part rightStart..right (empty when rightStart > right). A row that
// is outline all through (top, bottom, or where the sides meet) is split at
// the middle column so that each side stays a path running down the figure.
struct OutlineRow {
    int left;
    int leftEnd;
    int rightStart;
    int right;
};

OutlineRow OutlineOf(const std::vector<int> &lefts, const std::vector<int> &rights, int j, int split)
{
    const int last = int(lefts.size()) - 1;
    const int l = lefts[j];
    const int r = rights[j];
    if (j > 0 && j < last) {
        // Pixels with a 4-neighbour outside the figure above or below.
        const int leftEnd = std::max(l, std::max(lefts[j - 1], lefts[j + 1]) - 1);
        const int rightStart = std::min(r, std::min(rights[j - 1], rights[j + 1]) + 1);
        if (leftEnd + 1 < rightStart)
            return {l, leftEnd, rightStart, r};
    }
    return {l, std::min(r, split), std::max(l, split + 1), r};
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

void GdiCanvas::FigureRows(const QRect &box, bool ellipse)
{
    const qint64 w = box.width();
    const qint64 h = box.height();
    m_rowLeft.resize(size_t(h));
    m_rowRight.resize(size_t(h));
    if (!ellipse) {
        std::fill(m_rowLeft.begin(), m_rowLeft.end(), box.left());
        std::fill(m_rowRight.begin(), m_rowRight.end(), box.right());
        return;
    }
    // The pixels whose centres lie inside the ellipse inscribed in the box,
    // in doubled coordinates about its centre: u^2 h^2 + v^2 w^2 <= w^2 h^2.
    // The middle row(s) always span the full width and every row keeps its
    // middle pixel(s), so the figure touches all four sides of its box; the
    // rule is symmetric both ways.
    using Wide = __int128;
    const Wide w2 = Wide(w) * w;
    const Wide h2 = Wide(h) * h;
    const qint64 parity = (w - 1) & 1;
    for (qint64 j = 0; j < h; ++j) {
        const qint64 v = 2 * j + 1 - h;
        qint64 u = w - 1;
        if (std::abs(v) > 1) {
            const auto fits = [&](qint64 c) { return Wide(c) * c * h2 + Wide(v) * v * w2 <= w2 * h2; };
            const double ratio = double(v) / double(h);
            u = std::min<qint64>(w - 1, qint64(double(w) * std::sqrt(std::max(0.0, 1.0 - ratio * ratio))));
            if ((u & 1) != parity)
                --u;
            while (u >= 0 && !fits(u))
                u -= 2;
            while (u + 2 <= w - 1 && fits(u + 2))
                u += 2;
            if (u < 0)
                u = parity;
        }
        m_rowLeft[size_t(j)] = int(box.left() + (w - 1 - u) / 2);
        m_rowRight[size_t(j)] = int(box.left() + (w - 1 + u) / 2);
    }
}

void GdiCanvas::Figure(const QRect &box, bool ellipse)
{
    if (box.isEmpty() || !HasPixels())
        return;
    const PenState &pen = PreparedPen();
    const BrushState &brush = PreparedBrush();
    if (pen.kind == PenState::Null) {
        if (brush.kind == BrushState::Null)
            return;
        const int firstRow = std::max(box.top(), 0);
        if (!ellipse) {
            // Without a pen a rectangle loses its right column and bottom row.
            const int lastRow = std::min(box.bottom() - 1, m_image->height() - 1);
            for (int y = firstRow; y <= lastRow; ++y)
                BrushSpan(y, box.left(), box.right() - 1);
            return;
        }
        FigureRows(box, true);
        const int lastRow = std::min(box.bottom(), m_image->height() - 1);
        for (int y = firstRow; y <= lastRow; ++y)
            BrushSpan(y, m_rowLeft[size_t(y - box.top())], m_rowRight[size_t(y - box.top())]);
        return;
    }
    FigureRows(box, ellipse);
    if (pen.kind == PenState::Wide) {
        WideOutline(box);
        return;
    }
    FigureInterior(box);
    if (pen.dashPeriod != 0)
        StyledOutline(box);
    else
        ThinOutline(box);
}

void GdiCanvas::FigureInterior(const QRect &box)
{
    if (PreparedBrush().kind == BrushState::Null)
        return;
    const int split = box.left() + (box.width() - 1) / 2;
    const int firstRow = std::max(box.top(), 0);
    const int lastRow = std::min(box.bottom(), m_image->height() - 1);
    for (int y = firstRow; y <= lastRow; ++y) {
        const OutlineRow row = OutlineOf(m_rowLeft, m_rowRight, y - box.top(), split);
        if (row.leftEnd + 1 <= row.rightStart - 1)
            BrushSpan(y, row.leftEnd + 1, row.rightStart - 1);
    }
}

void GdiCanvas::ThinOutline(const QRect &box)
{
    const int split = box.left() + (box.width() - 1) / 2;
    const int firstRow = std::max(box.top(), 0);
    const int lastRow = std::min(box.bottom(), m_image->height() - 1);
    for (int y = firstRow; y <= lastRow; ++y) {
        const OutlineRow row = OutlineOf(m_rowLeft, m_rowRight, y - box.top(), split);
        PenSpan(y, row.left, row.leftEnd);
        if (row.rightStart <= row.right)
            PenSpan(y, row.rightStart, row.right);
    }
}

void GdiCanvas::StyledOutline(const QRect &box)
{
    const int split = box.left() + (box.width() - 1) / 2;
    const int firstRow = std::max(box.top(), 0);
    const int lastRow = std::min(box.bottom(), m_image->height() - 1);

    // The dashes run clockwise round the outline from the middle of the top
    // row: down the right side, back along the bottom, up the left side.
    const PenState &pen = m_penState;
    quint32 *bits = reinterpret_cast<quint32 *>(m_image->bits());
    const qsizetype stride = m_image->bytesPerLine() / 4;
    const int width = m_image->width();
    int phase = 0;
    const auto run = [&](int y, int from, int to) {
        const int count = std::abs(to - from) + 1;
        if (y < firstRow || y > lastRow) {
            phase = (phase + count) % pen.dashPeriod;
            return;
        }
        const int step = to >= from ? 1 : -1;
        for (int x = from, i = 0; i < count; x += step, ++i) {
            if (unsigned(x) < unsigned(width))
                pen.Dash(bits[y * stride + x], phase);
            else if (++phase == pen.dashPeriod)
                phase = 0;
        }
    };
    const int rows = box.height();
    const int upper = (rows - 1) / 2;
    const auto rowAt = [&](int j) { return OutlineOf(m_rowLeft, m_rowRight, j, split); };
    for (int j = 0; j <= upper; ++j) {
        const OutlineRow row = rowAt(j);
        if (row.rightStart <= row.right)
            run(box.top() + j, row.rightStart, row.right);
    }
    for (int j = upper + 1; j < rows; ++j) {
        const OutlineRow row = rowAt(j);
        if (row.rightStart <= row.right)
            run(box.top() + j, row.right, row.rightStart);
    }
    for (int j = rows - 1; j > upper; --j) {
        const OutlineRow row = rowAt(j);
        run(box.top() + j, row.leftEnd, row.left);
    }
    for (int j = upper; j >= 0; --j) {
        const OutlineRow row = rowAt(j);
        run(box.top() + j, row.left, row.leftEnd);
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
    const int split = box.left() + (box.width() - 1) / 2;
    const int firstRow = std::max(box.top(), top - below);
    const int lastRow = std::min(box.bottom(), bottom + disc.up);
    for (int y = firstRow; y <= lastRow; ++y) {
        const OutlineRow row = OutlineOf(m_rowLeft, m_rowRight, y - box.top(), split);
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
