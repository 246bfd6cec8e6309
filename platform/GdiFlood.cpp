// Surface flood fill as a span fill: each run of the seed's colour is found
// by scanning its row once, and only the parts of the rows above and below
// that were not already covered by the run it came from are looked at again.

#include "platform/GdiCanvas.h"

#include <vector>

namespace vgdi
{

namespace
{

// Finds the 4-connected area of pixels for which `matches(row, x)` holds,
// starting from the seed (x, y). `takeRight(row, x)` claims the matching
// pixels from x rightwards and returns the index after them;
// `takeLeft(row, x)` claims those left of x and returns the leftmost. A
// claimed pixel must stop matching. `found(row, left, right)` hears of
// every run once.
template <typename Matches, typename TakeLeft, typename TakeRight, typename Found>
void SpanFill(int x, int y, int height, Matches &&matches, TakeLeft &&takeLeft, TakeRight &&takeRight,
              Found &&found)
{
    struct Seed {
        int left;
        int right;
        int y;
        int dy;
    };
    std::vector<Seed> pending;
    pending.push_back({x, x, y, 1});
    pending.push_back({x, x, y - 1, -1});
    while (!pending.empty()) {
        const Seed seed = pending.back();
        pending.pop_back();
        const int row = seed.y;
        if (row < 0 || row >= height)
            continue;
        int x1 = seed.left;
        const int x2 = seed.right;
        int start = x1;
        if (matches(row, x1)) {
            start = takeLeft(row, x1);
            if (start < x1)
                pending.push_back({start, x1 - 1, row - seed.dy, -seed.dy});
        }
        while (x1 <= x2) {
            x1 = takeRight(row, x1);
            if (x1 > start) {
                found(row, start, x1 - 1);
                pending.push_back({start, x1 - 1, row + seed.dy, seed.dy});
                if (x1 - 1 > x2)
                    pending.push_back({x2 + 1, x1 - 1, row - seed.dy, -seed.dy});
            }
            ++x1;
            while (x1 < x2 && !matches(row, x1))
                ++x1;
            start = x1;
        }
    }
}

} // namespace

bool GdiCanvas::FloodFillSurface(int x, int y)
{
    if (!HasPixels() || !m_image->valid(x, y))
        return false;
    const BrushState &brush = PreparedBrush();
    if (brush.kind == BrushState::Null)
        return true;

    const int width = m_image->width();
    const int height = m_image->height();
    quint32 *bits = reinterpret_cast<quint32 *>(m_image->bits());
    const qsizetype stride = m_image->bytesPerLine() / 4;
    const quint32 surface = bits[y * stride + x];
    QRect painted;
    const auto grow = [&](int row, int left, int right) { painted |= QRect(left, row, right - left + 1, 1); };

    if (brush.kind == BrushState::Solid) {
        // Every pixel of the area turns into the same colour, so the fill can
        // paint as it goes: a painted pixel no longer has the surface colour.
        const quint32 result = brush.ink(surface);
        if (result == surface)
            return true; // painting would change nothing
        SpanFill(
            x, y, height, [&](int row, int col) { return bits[row * stride + col] == surface; },
            [&](int row, int col) {
                quint32 *line = bits + row * stride;
                while (col > 0 && line[col - 1] == surface)
                    line[--col] = result;
                return col;
            },
            [&](int row, int col) {
                return detail::ReplaceRun(bits + row * stride, col, width, surface, result);
            },
            grow);
        MarkDirty(painted);
        return true;
    }

    const quint32 lineColour = brush.ink(surface);
    const quint32 gapColour = brush.gap(surface);
    if (brush.paintGaps && lineColour != surface && gapColour != surface) {
        // An opaque hatch that changes every pixel: paint as we go too, each
        // pixel taking the line or the gap colour of its place in the hatch.
        quint32 tile[8][8];
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                tile[row][col] = (brush.hatchRows[row] >> col) & 1u ? lineColour : gapColour;
        SpanFill(
            x, y, height, [&](int row, int col) { return bits[row * stride + col] == surface; },
            [&](int row, int col) {
                quint32 *line = bits + row * stride;
                const quint32 *colours = tile[row & 7];
                while (col > 0 && line[col - 1] == surface) {
                    --col;
                    line[col] = colours[col & 7];
                }
                return col;
            },
            [&](int row, int col) {
                quint32 *line = bits + row * stride;
                const quint32 *colours = tile[row & 7];
                for (; col < width && line[col] == surface; ++col)
                    line[col] = colours[col & 7];
                return col;
            },
            grow);
        MarkDirty(painted);
        return true;
    }

    // A hatch leaves some pixels in the surface colour (or changes nothing
    // under a mask): find the whole area first, then paint it once.
    std::vector<quint8> seen(size_t(width) * size_t(height), 0);
    const auto matches = [&](int row, int col) {
        return !seen[size_t(row) * width + col] && bits[row * stride + col] == surface;
    };
    struct Run {
        int row;
        int left;
        int right;
    };
    std::vector<Run> runs;
    SpanFill(
        x, y, height, matches,
        [&](int row, int col) {
            while (col > 0 && matches(row, col - 1))
                seen[size_t(row) * width + --col] = 1;
            return col;
        },
        [&](int row, int col) {
            for (; col < width && matches(row, col); ++col)
                seen[size_t(row) * width + col] = 1;
            return col;
        },
        [&](int row, int left, int right) {
            runs.push_back({row, left, right});
        });
    for (const Run &run : runs)
        BrushSpan(run.row, run.left, run.right);
    return true;
}

} // namespace vgdi
