// LineTo: width-1 pens written straight into the scan lines (this is the
// hot path of every free-hand stroke); wider pens as round dots gathered
// into one run per row, so each pixel of a line is painted once.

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
    if (pen.kind == PenState::Thin)
        ThinLine(from, to);
    else
        WideLine(from, to);
}

void GdiCanvas::ThinLine(QPoint from, QPoint to)
{
    const detail::LineWalk walk(from, to);
    if (walk.steps == 0)
        return; // a zero-length width-1 line paints nothing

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

    const PenState &pen = m_penState;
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
        int phase = int(first % pen.dashPeriod);
        walk.ForEach(first, last, [&](int px, int py) {
            if (unsigned(px) < uWidth && unsigned(py) < uHeight)
                pen.Dash(bits[py * stride + px], phase);
            else if (++phase == pen.dashPeriod)
                phase = 0;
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
    const detail::Disc &disc = DiscFor(m_penState.width);
    const int below = disc.Rows() - 1 - disc.up;
    const int top = std::max(std::min(from.y(), to.y()) - disc.up, 0);
    const int bottom = std::min(std::max(from.y(), to.y()) + below, m_image->height() - 1);
    if (top > bottom)
        return;
    m_spans.Reset(top, bottom);

    // A dot at every pixel of the line, both ends included (the round caps);
    // neighbouring pixels on one row are stamped as one run.
    const detail::LineWalk walk(from, to);
    int runY = from.y();
    int runLeft = from.x();
    int runRight = from.x();
    walk.ForEach(0, walk.steps, [&](int px, int py) {
        if (py == runY) {
            runLeft = std::min(runLeft, px);
            runRight = std::max(runRight, px);
            return;
        }
        detail::StampRun(m_spans, disc, runY, runLeft, runRight);
        runY = py;
        runLeft = runRight = px;
    });
    detail::StampRun(m_spans, disc, runY, runLeft, runRight);
    PaintSpans(m_spans, true);
}

} // namespace vgdi
