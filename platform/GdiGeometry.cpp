// The shapes behind the figures and wide pens: the elliptic region (an
// ellipse's footprint and a wide pen's dot), the one-pixel ellipse outline
// and the body of a wide slanted line, each worked out with the same
// integer arithmetic as the reference so that they agree pixel for pixel.

#include "platform/GdiRaster.h"

#include <cmath>

namespace vgdi::detail
{

namespace
{

// Midpoint stepping round the quarter of an ellipse of w x h pixels, from
// the end of its middle row (x = w-1, y = h/2, counting y downwards from
// the top of the box) towards its bottom centre. Each step moves x one
// pixel inwards, y one row outwards, or both.
class QuarterWalk
{
public:
    QuarterWalk(qint64 w, qint64 h)
        : m_a(w - 1), m_b(h - 1), m_aa8(8 * m_a * m_a), m_bb8(8 * m_b * m_b),
          m_xStep(4 * m_b * m_b * (1 - m_a)), m_yStep(4 * m_a * m_a * (1 + m_b % 2)),
          m_error(m_xStep + m_yStep + m_a * m_a * (m_b % 2))
    {
    }
    // Steps once; false when the rule moves neither way (never for a real
    // ellipse, but it keeps every loop finite).
    bool Step(bool &movedX, bool &movedY)
    {
        const qint64 twice = 2 * m_error;
        movedX = twice >= m_xStep;
        movedY = twice <= m_yStep;
        if (movedX) {
            m_xStep += m_bb8;
            m_error += m_xStep;
        }
        if (movedY) {
            m_yStep += m_aa8;
            m_error += m_yStep;
        }
        return movedX || movedY;
    }

private:
    const qint64 m_a;
    const qint64 m_b;
    const qint64 m_aa8;
    const qint64 m_bb8;
    qint64 m_xStep;
    qint64 m_yStep;
    qint64 m_error;
};

// ceil(a / b) and floor(a / b) for b > 0.
qint64 CeilDiv(qint64 a, qint64 b)
{
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}
qint64 FloorDiv(qint64 a, qint64 b)
{
    return -CeilDiv(-a, b);
}

} // namespace

void EllipseRegionInsets(int w, int h, std::vector<int> &insets)
{
    // The region counts its inset x from the sides, starting at the middle
    // row, and writes a row's inset when it moves down onto that row.
    insets.assign(size_t(h), w); // w: an empty row
    QuarterWalk walk(w, h);
    int x = 0;
    int y = h / 2;
    insets[size_t(y)] = 0;
    bool movedX = false;
    bool movedY = false;
    while (x <= w / 2 && walk.Step(movedX, movedY)) {
        if (movedX)
            ++x;
        if (movedY && ++y < h)
            insets[size_t(y)] = x;
    }
    for (int j = 0; j < h / 2; ++j)
        insets[size_t(j)] = insets[size_t(h - 1 - j)];
}

void EllipseOutline::Build(const QRect &box)
{
    m_box = box;
    const int w = box.width();
    const int h = box.height();
    m_quarter.clear();
    QuarterWalk walk(w, h);
    int x = w - 1;
    int y = h / 2;
    bool movedX = false;
    bool movedY = false;
    while (x >= w / 2) {
        // Kept as (x, row) in box coordinates, the rows counted upwards from
        // the bottom of the box: the chain starts on the middle row and
        // climbs to the top.
        m_quarter.push_back(QPoint(x, h - 1 - y));
        if (!walk.Step(movedX, movedY))
            break;
        if (movedX)
            --x;
        if (movedY)
            ++y;
    }
    // The quarter is mirrored left to right, then the half top to bottom; a
    // point on the mirror axis (odd sizes) is not repeated.
    const int quarter = int(m_quarter.size());
    m_half = 2 * quarter - (w % 2);
    m_count = 2 * m_half - (h % 2);
}

QPoint EllipseOutline::At(int i) const
{
    const int right = m_box.left() + m_box.right(); // x + mirrored x
    const int bottom = m_box.top() + m_box.bottom();
    bool flipX = false;
    bool flipY = false;
    if (i >= m_half) {
        i = m_count - 1 - i;
        flipY = true;
    }
    if (i >= int(m_quarter.size())) {
        i = m_half - 1 - i;
        flipX = true;
    }
    QPoint p = m_quarter[size_t(i)] + m_box.topLeft();
    if (flipX)
        p.setX(right - p.x());
    if (flipY)
        p.setY(bottom - p.y());
    return p;
}

void Disc::Build(int newWidth)
{
    width = newWidth;
    up = width / 2;
    std::vector<int> insets;
    EllipseRegionInsets(width, width, insets);
    left.resize(size_t(width));
    right.resize(size_t(width));
    for (int row = 0; row < width; ++row) {
        const int inset = insets[size_t(row)];
        left[size_t(row)] = width / 2 - inset;
        right[size_t(row)] = (width + 1) / 2 - 1 - inset;
    }
}

LineBody::LineBody(QPoint from, QPoint to, int width)
{
    const qint64 dx = qint64(to.x()) - from.x();
    const qint64 dy = qint64(to.y()) - from.y();
    if (dx == 0 && dy == 0)
        return;
    if (dy == 0 || dx == 0) {
        // A level or upright body: the rows (columns) of the pen's dot.
        const int near = (dy == 0 ? from.y() : from.x()) - width / 2;
        const int start = dy == 0 ? std::min(from.x(), to.x()) : std::min(from.y(), to.y());
        const int end = (dy == 0 ? std::max(from.x(), to.x()) : std::max(from.y(), to.y())) - 1;
        if (dy == 0) {
            m_top = near;
            m_bottom = near + width - 1;
            m_left = start;
            m_right = end;
        } else {
            m_top = start;
            m_bottom = end;
            m_left = near;
            m_right = near + width - 1;
        }
        return;
    }

    // Half the pen's width across the line, split into its x and y parts
    // and rounded to whole pixels two ways: `narrow` on one side of the
    // line, `wide` (half a pixel more) on the other.
    const double length = std::sqrt(double(dx * dx + dy * dy)); // exact input, so correctly rounded
    const double acrossX = double(width * std::abs(dy)) / length;
    const double acrossY = double(width * std::abs(dx)) / length;
    const auto round = [](double value) { return qint64(value + 0.5); };
    qint64 narrowX = round(acrossX / 2);
    qint64 narrowY = round(acrossY / 2);
    qint64 wideX = round((acrossX + 1) / 2);
    qint64 wideY = round((acrossY + 1) / 2);
    if (dx < 0) {
        wideY = -wideY;
        narrowY = -narrowY;
    }
    if (dy < 0) {
        std::swap(narrowX, wideX);
        std::swap(narrowY, wideY);
        wideX = -wideX;
        narrowX = -narrowX;
    }
    const qint64 corners[4][2] = {{from.x() - narrowX, from.y() + narrowY},
                                  {from.x() + wideX, from.y() - wideY},
                                  {to.x() + wideX, to.y() - wideY},
                                  {to.x() - narrowX, to.y() + narrowY}};
    qint64 top = corners[0][1];
    qint64 bottom = corners[0][1];
    for (int i = 0; i < 4; ++i) {
        const qint64 *a = corners[(i + 3) % 4];
        const qint64 *b = corners[i];
        top = std::min(top, b[1]);
        bottom = std::max(bottom, b[1]);
        if (a[1] == b[1])
            continue; // level edges bound no row
        const qint64 *upper = a[1] < b[1] ? a : b;
        const qint64 *lower = a[1] < b[1] ? b : a;
        Edge &e = m_edges[m_edgeCount++];
        e.top = int(upper[1]);
        e.bottom = int(lower[1]);
        e.x0 = upper[0];
        e.dx = lower[0] - upper[0];
        e.dy = lower[1] - upper[1];
        e.step = FloorDiv(e.dx, e.dy);
        e.extra = e.dx - e.step * e.dy;
        e.row = e.top; // where it starts: exactly at x0
        e.x = e.x0;
        e.slack = 0;
    }
    m_top = int(top);
    m_bottom = int(bottom) - 1; // a polygon leaves out its bottom row
}

bool LineBody::Row(int y, int &left, int &right)
{
    if (y < m_top || y > m_bottom)
        return false;
    if (m_edgeCount == 0) {
        left = m_left;
        right = m_right;
        return left <= right;
    }
    // The body is convex, so exactly two of its edges cross each row; each
    // crosses at the first pixel at or right of the exact edge.
    qint64 low = LLONG_MAX;
    qint64 high = LLONG_MIN;
    for (int i = 0; i < m_edgeCount; ++i) {
        Edge &e = m_edges[i];
        if (y < e.top || y >= e.bottom)
            continue;
        if (y == e.row) {
            // as worked out before
        } else if (y == e.row + 1) {
            // One row on: x moves by dx / dy, rounded up as before.
            e.x += e.step;
            e.slack -= e.extra;
            if (e.slack < 0) {
                ++e.x;
                e.slack += e.dy;
            }
        } else {
            const qint64 reach = qint64(y - e.top) * e.dx;
            const qint64 offset = CeilDiv(reach, e.dy);
            e.x = e.x0 + offset;
            e.slack = offset * e.dy - reach;
        }
        e.row = y;
        low = std::min(low, e.x);
        high = std::max(high, e.x);
    }
    if (low >= high)
        return false;
    left = int(low);
    right = int(high - 1);
    return true;
}

} // namespace vgdi::detail
