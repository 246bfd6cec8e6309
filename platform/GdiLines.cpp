// LineTo: width-1 pens written straight into the scan lines (this is the
// hot path of every free-hand stroke); wider pens as the line's body and
// the round dot at both ends, gathered row by row so that each pixel of a
// line is painted once.

#include "platform/GdiCanvas.h"

namespace vgdi
{

void GdiCanvas::LineTo(int x, int y)
{
    const QPoint from = detail::ClampPoint(m_position);
    m_position = QPoint(x, y);
    const QPoint to = detail::ClampPoint(m_position);
    const PenState &pen = PreparedPen();
    if (pen.kind == PenState::Null || !HasPixels())
        return;
    if (pen.kind == PenState::Thin) {
        int phase = 0; // the dash pattern restarts at every LineTo
        ThinLine(from, to, phase);
    } else
        WideLine(from, to);
}

void GdiCanvas::ThinLine(QPoint from, QPoint to, int &phase)
{
    const detail::LineWalk walk(from, to);
    if (walk.steps == 0)
        return; // a zero-length width-1 line paints nothing
    const PenState &pen = m_penState;
    const int startPhase = phase;
    if (pen.dashPeriod != 0)
        phase = int((startPhase + walk.steps) % pen.dashPeriod);

    // Only the steps whose major coordinate lies on the image are walked.
    const int width = m_image->width();
    const int height = m_image->height();
    const qint64 majorSize = walk.xMajor ? width : height;
    qint64 first = 0;
    qint64 last = walk.steps - 1; // the end pixel is left out
    if (walk.majorStep > 0) {
        first = std::max<qint64>(first, -qint64(walk.major0));
        last = std::min<qint64>(last, majorSize - 1 - walk.major0);
    } else {
        first = std::max<qint64>(first, walk.major0 - (majorSize - 1));
        last = std::min<qint64>(last, walk.major0);
    }
    if (first > last)
        return;

    quint32 *bits = reinterpret_cast<quint32 *>(m_image->bits());
    const qsizetype stride = m_image->bytesPerLine() / 4;
    const unsigned uWidth = unsigned(width);
    const unsigned uHeight = unsigned(height);
    if (pen.dashPeriod == 0) {
        const detail::Rop ink = pen.ink;
        walk.ForEach(first, last, [&](int px, int py) {
            if (unsigned(px) < uWidth && unsigned(py) < uHeight) {
                quint32 &pixel = bits[py * stride + px];
                pixel = ink(pixel);
            }
        });
    } else {
        // The dash pattern is counted along the major axis from this line's start.
        int at = int((startPhase + first) % pen.dashPeriod);
        walk.ForEach(first, last, [&](int px, int py) {
            if (unsigned(px) < uWidth && unsigned(py) < uHeight)
                pen.Dash(bits[py * stride + px], at);
            else if (++at == pen.dashPeriod)
                at = 0;
        });
    }
    const QPoint a = walk.At(first);
    const QPoint b = walk.At(last);
    MarkDirty(QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                    QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y()))) &
              m_image->rect());
}

void GdiCanvas::WideLine(QPoint from, QPoint to)
{
    const int width = m_penState.width;
    const detail::Disc &disc = DiscFor(width);
    detail::LineBody body(from, to, width);
    const int below = disc.Rows() - 1 - disc.up;
    int top = std::min(from.y(), to.y()) - disc.up;
    int bottom = std::max(from.y(), to.y()) + below;
    if (body.Top() <= body.Bottom()) {
        top = std::min(top, body.Top());
        bottom = std::max(bottom, body.Bottom());
    }
    top = std::max(top, 0);
    bottom = std::min(bottom, m_image->height() - 1);

    // Each row is the union of up to three runs (the body and the two
    // dots), painted once however they overlap.
    struct Run {
        int left;
        int right;
    };
    for (int y = top; y <= bottom; ++y) {
        Run runs[3];
        int count = 0;
        for (const QPoint &end : {from, to}) {
            const int row = y - end.y() + disc.up;
            if (row >= 0 && row < disc.Rows())
                runs[count++] = {end.x() - disc.left[size_t(row)], end.x() + disc.right[size_t(row)]};
        }
        int left = 0;
        int right = 0;
        if (body.Row(y, left, right))
            runs[count++] = {left, right};
        for (int i = 1; i < count; ++i) // by left end
            for (int j = i; j > 0 && runs[j].left < runs[j - 1].left; --j)
                std::swap(runs[j], runs[j - 1]);
        for (int i = 0; i < count;) {
            Run merged = runs[i++];
            while (i < count && runs[i].left <= merged.right + 1)
                merged.right = std::max(merged.right, runs[i++].right);
            PenSpan(y, merged.left, merged.right);
        }
    }
}

} // namespace vgdi
