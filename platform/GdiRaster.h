#pragma once

// Small pixel-level pieces shared by the files of the GDI-rules canvas.
// Nothing here knows about pens or brushes; GdiCanvas builds on it.

#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

namespace vgdi::detail
{

// Coordinates are clamped to this range before drawing: no participant can
// send more than 16 bits, and the clamp keeps every product of the pixel
// arithmetic within 64 bits and every figure's row table small.
constexpr int kCoordinateLimit = 1 << 18;
inline int ClampCoordinate(int value)
{
    return std::clamp(value, -kCoordinateLimit, kCoordinateLimit);
}
inline QPoint ClampPoint(QPoint p)
{
    return {ClampCoordinate(p.x()), ClampCoordinate(p.y())};
}

// The pixels of a line by Bresenham's rule, stepping along the longer axis.
// A half-pixel tie puts the minor coordinate on the smaller value whichever
// way the line runs, so a line drawn backwards covers the same pixels.
struct LineWalk {
    bool xMajor;
    qint64 steps;   // pixels along the major axis, the end pixel not counted
    qint64 rise;    // |delta| along the minor axis
    int majorStep;  // +1 or -1
    int minorStep;  // +1 or -1
    qint64 tieBias; // 1 when the minor axis grows: a tie then rounds down
    int major0;
    int minor0;

    LineWalk(QPoint from, QPoint to)
    {
        const qint64 dx = qint64(to.x()) - from.x();
        const qint64 dy = qint64(to.y()) - from.y();
        xMajor = std::abs(dx) >= std::abs(dy);
        const qint64 dMajor = xMajor ? dx : dy;
        const qint64 dMinor = xMajor ? dy : dx;
        steps = std::abs(dMajor);
        rise = std::abs(dMinor);
        majorStep = dMajor < 0 ? -1 : 1;
        minorStep = dMinor < 0 ? -1 : 1;
        tieBias = minorStep > 0 ? 1 : 0;
        major0 = xMajor ? from.x() : from.y();
        minor0 = xMajor ? from.y() : from.x();
    }
    // Error term numerator at step i: the minor offset is numerator / (2 * steps).
    qint64 Numerator(qint64 i) const { return 2 * i * rise + steps - tieBias; }
    QPoint At(qint64 i) const
    {
        const int major = int(major0 + i * majorStep);
        const int minor = steps == 0 ? minor0 : int(minor0 + Numerator(i) / (2 * steps) * minorStep);
        return xMajor ? QPoint(major, minor) : QPoint(minor, major);
    }
    // Calls f(x, y) for steps first..last.
    template <typename F> void ForEach(qint64 first, qint64 last, F &&f) const
    {
        if (first > last)
            return;
        const qint64 twoSteps = std::max<qint64>(2 * steps, 1);
        qint64 error = Numerator(first) % twoSteps;
        const QPoint start = At(first);
        int major = xMajor ? start.x() : start.y();
        int minor = xMajor ? start.y() : start.x();
        for (qint64 i = first; i <= last; ++i) {
            if (xMajor)
                f(major, minor);
            else
                f(minor, major);
            major += majorStep;
            error += 2 * rise;
            if (error >= twoSteps) {
                error -= twoSteps;
                minor += minorStep;
            }
        }
    }
};

// Sets `count` pixels to `value` (as fast as QImage::fill).
void FillPixels(quint32 *pixels, qsizetype count, quint32 value);
// Replaces pixels of colour `match` by `value` from `x` on, stopping at the
// first other pixel or at `end`; returns where it stopped.
int ReplaceRun(quint32 *row, int x, int end, quint32 match, quint32 value);

// Every raster operation the canvas offers folds into
//     pixel = (pixel & andMask) ^ xorMask
// (copy: and 0, xor colour; mask: and colour, xor 0; xor: and ~0, xor colour),
// with the alpha byte kept at 0xFF.
struct Rop {
    quint32 andMask = 0;
    quint32 xorMask = 0xFF000000u;

    static Rop For(int rop2, QRgb colour);
    static Rop Copy(QRgb colour) { return {0, colour | 0xFF000000u}; }
    bool IsCopy() const { return andMask == 0; }
    quint32 operator()(quint32 pixel) const { return (pixel & andMask) ^ xorMask; }
    void Span(quint32 *pixels, int count) const;
};

// GDI's elliptic region in a box of w x h pixels (both at least 2), as the
// inset of each row j = 0..h-1 from both sides: the row covers inset[j] ..
// w-1-inset[j] of the box, and is empty where the inset passes the middle.
// Worked out from the middle row outwards by the integer midpoint rule the
// reference uses; a tall, narrow box (3 x 8, 4 x 7, 6 x 20, 5 x 32 and
// taller) comes out without its top and bottom rows. (Some of those rows the
// reference never works out at all, leaving whatever its memory held; they
// come out empty there as a rule, and are always empty here.)
void EllipseRegionInsets(int w, int h, std::vector<int> &insets);

// The outline of an ellipse in a box of at least 3 x 3 pixels, one pixel
// thick with diagonal steps, as the closed chain of points GDI draws with a
// width-1 pen: point 0 is the rightmost pixel of the middle row (the upper
// one of two), and the chain runs anticlockwise, up over the top, down the
// left side, along the bottom and back. Each point touches the next or, now
// and then, repeats it (an empty step). Only a quarter is stored; the other
// three are its mirror images.
class EllipseOutline
{
public:
    void Build(const QRect &box);
    int Count() const { return m_count; }
    QPoint At(int i) const; // 0 <= i < Count()

private:
    QRect m_box;
    std::vector<QPoint> m_quarter; // box-relative, from the middle row up to the top centre
    int m_half = 0;                // points of the upper half (the quarter and its mirror image)
    int m_count = 0;
};

// The round dot of a wide pen: for each row dy (-up .. height-1-up) the
// pixels from x - left[row] to x + right[row] around the centre pixel x.
// It is the elliptic region of a width x width box reaching width / 2
// pixels up and left of the centre (even widths lean up and left).
struct Disc {
    int width = 0;
    int up = 0;
    std::vector<int> left;
    std::vector<int> right;

    int Rows() const { return int(left.size()); }
    void Build(int width);
};

// The body of a wide line from `from` to `to` (not both the same), without
// its round ends. A slanted body is GDI's four-cornered polygon: both ends
// cut square to the line, its long edges parallel to it and `width` apart,
// the corners rounded to whole pixels; a row takes the pixels from its left
// edge up to but not including its right edge. A level or upright body is
// the `width` rows (columns) of the dot's extent from `from` up to but not
// including `to`.
class LineBody
{
public:
    LineBody(QPoint from, QPoint to, int width);
    int Top() const { return m_top; }
    int Bottom() const { return m_bottom; }
    // The pixels of row y, left..right; false where the row has none.
    // Asking for the rows in order, one after another, is the fast way.
    bool Row(int y, int &left, int &right);

private:
    struct Edge {
        int top;    // first row the edge crosses
        int bottom; // first row it no longer crosses
        qint64 x0;  // x at `top`
        qint64 dx;  // x change over dy rows
        qint64 dy;
        qint64 step;  // floor(dx / dy)
        qint64 extra; // dx - step * dy
        // Where the edge crosses the row asked for last: x, and how far
        // (times dy) that pixel lies right of the exact crossing.
        int row;
        qint64 x;
        qint64 slack;
    };
    Edge m_edges[4];
    int m_edgeCount = 0;
    int m_top = 0;
    int m_bottom = -1;
    int m_left = 0; // level or upright body: its columns
    int m_right = -1;
};

// One inclusive run of pixels per row for rows top..bottom; a row whose
// left exceeds its right is empty. Adding widens a row's run, which is
// exact whenever the runs added to one row touch or overlap.
class RowSpans
{
public:
    void Reset(int top, int bottom)
    {
        m_top = top;
        const int rows = std::max(0, bottom - top + 1);
        m_left.assign(rows, INT_MAX);
        m_right.assign(rows, INT_MIN);
    }
    int Top() const { return m_top; }
    int Bottom() const { return m_top + int(m_left.size()) - 1; }
    bool Has(int y) const { return y >= m_top && y <= Bottom() && m_left[y - m_top] <= m_right[y - m_top]; }
    int Left(int y) const { return m_left[y - m_top]; }
    int Right(int y) const { return m_right[y - m_top]; }
    void Add(int y, int left, int right)
    {
        if (y < m_top || y > Bottom())
            return;
        int &l = m_left[y - m_top];
        int &r = m_right[y - m_top];
        l = std::min(l, left);
        r = std::max(r, right);
    }

private:
    int m_top = 0;
    std::vector<int> m_left;
    std::vector<int> m_right;
};

// Adds the pen's dot stamped at every pixel of x0..x1 on row y.
inline void StampRun(RowSpans &spans, const Disc &disc, int y, int x0, int x1)
{
    const int first = std::max(0, spans.Top() - y + disc.up);
    const int last = std::min(disc.Rows() - 1, spans.Bottom() - y + disc.up);
    for (int row = first; row <= last; ++row)
        spans.Add(y + row - disc.up, x0 - disc.left[row], x1 + disc.right[row]);
}

} // namespace vgdi::detail
