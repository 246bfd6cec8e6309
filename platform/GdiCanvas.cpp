/*
 * Holds the canvas state and the paint routines that work on spans of 32-bit pixels. Setters store
 * a value and flag the prepared pen and brush as stale; PreparedPen and PreparedBrush rebuild them
 * at the next use, reducing colour and raster operation to one AND mask and one XOR mask. Solid
 * spans pass through RopSpan, which clips them, applies the masks and grows the dirty rectangle
 * that TakeDirtyRect later hands out and resets. Hatched spans, text and BitBltAnd write their
 * pixels themselves, so they do their own clipping and marking.
 */
#include "platform/GdiCanvas.h"

#include <QFontMetrics>
#include <QPainter>

#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
// The AVX2 routine carries its own target attribute, so the rest of the program can be built for
// plain x86-64 and the choice is made at run time.
#define VGDI_AVX2_DISPATCH 1
#include <immintrin.h>
#endif

namespace vgdi
{

namespace
{

// Dash patterns of width-1 pens, one bit per pixel along the longer axis.
struct DashPattern {
    // Bit 0 is the first pixel of the pattern; PenState::Dash shifts by the phase, so the period
    // must stay below 32.
    quint32 bits;
    int period;
};
constexpr quint32 Ones(int from, int count)
{
    // Sets `count` bits starting at bit `from`: Ones(15, 3) is 7 << 15, bits 15 to 17. A count of
    // 32 would be an undefined shift.
    return ((1u << count) - 1u) << from;
}
constexpr DashPattern kDash{Ones(0, 18), 24};                                  // 18 on, 6 off
constexpr DashPattern kDot{Ones(0, 3), 6};                                     // 3 on, 3 off
constexpr DashPattern kDashDot{Ones(0, 9) | Ones(15, 3), 24};                  // 9, 6, 3, 6
constexpr DashPattern kDashDotDot{Ones(0, 9) | Ones(12, 3) | Ones(18, 3), 24}; // 9, 3, 3, 3, 3, 3

// Row y % 8 of a hatch, bit x % 8 set where the hatch line runs.
quint8 HatchRow(Qt::BrushStyle style, int y)
{
    const quint8 horizontal = y == 3 ? 0xFF : 0x00;
    const quint8 vertical = 0x10;
    // Bit 0 is the leftmost pixel, so bit y in row y steps right on the way down, and bit 7 - y
    // steps left. This needs y in 0..7.
    const quint8 forward = quint8(1u << y);
    const quint8 backward = quint8(1u << (7 - y));
    switch (style) {
    case Qt::HorPattern:
        return horizontal;
    case Qt::VerPattern:
        return vertical;
    case Qt::FDiagPattern:
        return forward;
    case Qt::BDiagPattern:
        return backward;
    case Qt::CrossPattern:
        return horizontal | vertical;
    case Qt::DiagCrossPattern:
        return forward | backward;
    default:
        return 0xFF;
    }
}

// 96 dots per inch.
constexpr int kTextDotsPerMeter = 3780;

bool IsHatch(Qt::BrushStyle style)
{
    // Relies on Qt numbering its six line patterns without a gap. Dense, gradient and texture
    // styles fall outside the range and are painted as solid brushes.
    return style >= Qt::HorPattern && style <= Qt::DiagCrossPattern;
}

} // namespace

QColor ColorFromColorref(COLORREF color)
{
    return QColor(int(GetRValue(color)), int(GetGValue(color)), int(GetBValue(color)));
}

COLORREF ColorrefFromColor(const QColor &color)
{
    return RGB(unsigned(color.red()), unsigned(color.green()), unsigned(color.blue()));
}

QRgb RgbFromColorref(COLORREF color)
{
    // COLORREF has red in its lowest byte and QRgb has it in bits 16 to 23, so the channels must
    // be swapped: 0x000000FF becomes 0xFFFF0000.
    return qRgb(int(GetRValue(color)), int(GetGValue(color)), int(GetBValue(color)));
}

QPen GdiPen(UINT style, int width, COLORREF color)
{
    QPen pen(ColorFromColorref(color));
    pen.setWidth(std::clamp(width, 1, kMaxPenWidth));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    // PS_SOLID .. PS_DASHDOTDOT in code order; PS_NULL and codes no pen can
    // be made from give the null pen.
    static constexpr Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                               Qt::DashDotDotLine};
    pen.setStyle(style < std::size(kStyles) ? kStyles[style] : Qt::NoPen);
    return pen;
}

QBrush GdiSolidBrush(COLORREF color)
{
    return QBrush(ColorFromColorref(color), Qt::SolidPattern);
}

QBrush GdiHatchBrush(int hatch, COLORREF color)
{
    // Indexed by the HS_ code. Qt numbers its patterns in a different order, so a code can't be
    // turned into a style by adding an offset.
    static constexpr Qt::BrushStyle kStyles[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                 Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS)
        return GdiNullBrush(); // no hatch brush can be made from an unknown code
    return QBrush(ColorFromColorref(color), kStyles[hatch]);
}

QBrush GdiNullBrush()
{
    return QBrush(Qt::NoBrush);
}

namespace detail
{

// The stores are unaligned, so `pixels` may begin at any column. A count of 19 takes two passes of
// eight and leaves three pixels to the scalar loop; a count of zero writes nothing.
void FillPixels(quint32 *pixels, qsizetype count, quint32 value)
{
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i four = _mm_set1_epi32(int(value));
    for (; i + 8 <= count; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + i), four);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + i + 4), four);
    }
#endif
    for (; i < count; ++i)
        pixels[i] = value;
}

namespace
{

int ReplaceRunPortable(quint32 *row, int x, int end, quint32 match, quint32 value)
{
#ifdef __SSE2__
    // Eight pixels at a time while they all match, each cache line written
    // while it is still at hand from the comparison; the scalar loop below
    // finishes the run.
    const __m128i old = _mm_set1_epi32(int(match));
    const __m128i fresh = _mm_set1_epi32(int(value));
    while (x + 8 <= end) {
        __m128i *at = reinterpret_cast<__m128i *>(row + x);
        const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(at), old),
                                           _mm_cmpeq_epi32(_mm_loadu_si128(at + 1), old));
        // One differing pixel among the eight ends the fast loop before anything is written, and
        // the scalar loop then finds exactly where the run stops.
        if (_mm_movemask_epi8(same) != 0xFFFF)
            break;
        _mm_storeu_si128(at, fresh);
        _mm_storeu_si128(at + 1, fresh);
        x += 8;
    }
#endif
    while (x < end && row[x] == match)
        row[x++] = value;
    return x;
}

#ifdef VGDI_AVX2_DISPATCH
// The same sixteen pixels at a time, on processors that have AVX2.
__attribute__((target("avx2"))) int ReplaceRunAvx2(quint32 *row, int x, int end, quint32 match, quint32 value)
{
    const __m256i old = _mm256_set1_epi32(int(match));
    const __m256i fresh = _mm256_set1_epi32(int(value));
    while (x + 16 <= end) {
        __m256i *at = reinterpret_cast<__m256i *>(row + x);
        const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_loadu_si256(at), old),
                                              _mm256_cmpeq_epi32(_mm256_loadu_si256(at + 1), old));
        // The mask has one bit for each of the 32 bytes, so -1, all bits set, means that all
        // sixteen pixels matched.
        if (_mm256_movemask_epi8(same) != -1)
            break;
        _mm256_storeu_si256(at, fresh);
        _mm256_storeu_si256(at + 1, fresh);
        x += 16;
    }
    // Here fewer than sixteen pixels are left or the next sixteen hold a mismatch; the portable
    // loop finishes the run and supplies the index to return.
    return ReplaceRunPortable(row, x, end, match, value);
}
#endif

} // namespace

// Recolours pixels from x rightwards while they equal `match`, stopping before `end`, and returns
// the index of the first one left alone. If the pixel at x doesn't match, x itself comes back,
// which the flood fill reads as an empty run.
int ReplaceRun(quint32 *row, int x, int end, quint32 match, quint32 value)
{
#ifdef VGDI_AVX2_DISPATCH
    // Being static, the processor is asked once and later calls only test the flag.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return ReplaceRunAvx2(row, x, end, match, value);
#endif
    return ReplaceRunPortable(row, x, end, match, value);
}

// Every supported operation becomes (pixel & andMask) ^ xorMask. Masking keeps the pixel's top
// byte because the AND mask has it set, and XOR keeps it because the XOR mask has it clear; XOR
// with the same colour twice gives the old pixel back.
Rop Rop::For(int rop2, QRgb colour)
{
    const quint32 rgb = colour & 0x00FFFFFFu;
    switch (rop2) {
    case R2_MASKPEN:
        return {rgb | 0xFF000000u, 0};
    case R2_XORPEN:
        return {0xFFFFFFFFu, rgb};
    default:
        return Copy(rgb);
    }
}

void Rop::Span(quint32 *pixels, int count) const
{
    // A copy doesn't depend on the old pixels, so they needn't be read.
    if (IsCopy()) {
        FillPixels(pixels, count, xorMask);
        return;
    }
    for (int i = 0; i < count; ++i)
        pixels[i] = (pixels[i] & andMask) ^ xorMask;
}

} // namespace detail

GdiCanvas::GdiCanvas(QImage *image) : m_image(image)
{
    m_pen = GdiPen(PS_SOLID, 1, 0);
    m_brush = GdiSolidBrush(0x00FFFFFF);
}

// The stale flag is set even if the same pen is selected again; the rebuild waits until
// PreparedPen is called.
QPen GdiCanvas::SelectPen(const QPen &pen)
{
    m_penStale = true;
    return std::exchange(m_pen, pen);
}

QBrush GdiCanvas::SelectBrush(const QBrush &brush)
{
    m_brushStale = true;
    return std::exchange(m_brush, brush);
}

// The raster operation and the background colour and mode shape how both
// pen and brush paint.
template <typename T> T GdiCanvas::ExchangeDrawingState(T &field, T value)
{
    // Setting a value that is already in force keeps the prepared states, so repeated calls with
    // the same mode cost no rebuild.
    if (field != value)
        m_penStale = m_brushStale = true;
    return std::exchange(field, value);
}

int GdiCanvas::SetROP2(int rop2)
{
    return ExchangeDrawingState(m_rop2, rop2);
}

int GdiCanvas::SetBkMode(int mode)
{
    return ExchangeDrawingState(m_bkMode, mode);
}

COLORREF GdiCanvas::SetBkColor(COLORREF color)
{
    return ExchangeDrawingState(m_bkColor, color);
}

COLORREF GdiCanvas::SetTextColor(COLORREF color)
{
    // The text colour is no part of the prepared pen or brush; TextOut reads it directly, so
    // nothing goes stale.
    return std::exchange(m_textColor, color);
}

QPoint GdiCanvas::MoveTo(int x, int y)
{
    return std::exchange(m_position, QPoint(x, y));
}

// The reference points at a member that the next rebuild overwrites, so it describes the selected
// pen only until the pen or drawing state changes.
const GdiCanvas::PenState &GdiCanvas::PreparedPen()
{
    if (!m_penStale)
        return m_penState;
    m_penStale = false;
    PenState &state = m_penState;
    // Starting from defaults keeps the dash bits of an earlier thin pen from surviving into a
    // solid or wide one.
    state = PenState();
    state.width = std::clamp(m_pen.width(), 1, kMaxPenWidth);
    DashPattern dash{0, 0};
    switch (m_pen.style()) {
    case Qt::NoPen:
        state.kind = PenState::Null;
        return state;
    case Qt::DashLine:
        dash = kDash;
        break;
    case Qt::DotLine:
        dash = kDot;
        break;
    case Qt::DashDotLine:
        dash = kDashDot;
        break;
    case Qt::DashDotDotLine:
        dash = kDashDotDot;
        break;
    // Solid and unlisted styles keep a period of 0, which stands for an undashed line.
    default:
        break;
    }
    state.kind = state.width > 1 ? PenState::Wide : PenState::Thin;
    if (state.kind == PenState::Thin) { // wider pens are drawn solid whatever their style
        state.dashBits = dash.bits;
        state.dashPeriod = dash.period;
    }
    state.ink = detail::Rop::For(m_rop2, m_pen.color().rgb());
    state.gap = detail::Rop::For(m_rop2, RgbFromColorref(m_bkColor));
    state.paintGaps = m_bkMode == OPAQUE;
    return state;
}

// Works like PreparedPen, with the same limit on how long the reference stays current. The gap
// operation is filled in just for hatches, since a solid brush has no gaps.
const GdiCanvas::BrushState &GdiCanvas::PreparedBrush()
{
    if (!m_brushStale)
        return m_brushState;
    m_brushStale = false;
    BrushState &state = m_brushState;
    state = BrushState();
    const Qt::BrushStyle style = m_brush.style();
    if (style == Qt::NoBrush) {
        state.kind = BrushState::Null;
        return state;
    }
    state.ink = detail::Rop::For(m_rop2, m_brush.color().rgb());
    if (IsHatch(style)) {
        state.kind = BrushState::Hatch;
        for (int y = 0; y < 8; ++y)
            state.hatchRows[y] = HatchRow(style, y);
        state.gap = detail::Rop::For(m_rop2, RgbFromColorref(m_bkColor));
        state.paintGaps = m_bkMode == OPAQUE;
    }
    return state;
}

// Keeps the disc of the last width asked for and rebuilds it when another width comes.
const detail::Disc &GdiCanvas::DiscFor(int width)
{
    if (m_disc.width != width)
        m_disc.Build(width);
    return m_disc;
}

void GdiCanvas::MarkDirty(const QRect &area)
{
    // The union is a bounding rectangle, so two small marks far apart also cover everything
    // between them.
    m_dirty |= area;
}

// Both ends are inclusive. On an image 100 pixels wide, -5..200 is cut to 0..99, which makes 100
// pixels; a span wholly outside ends up with x0 > x1 and is neither painted nor marked.
void GdiCanvas::RopSpan(int y, int x0, int x1, const detail::Rop &rop)
{
    if (y < 0 || y >= m_image->height())
        return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, m_image->width() - 1);
    if (x0 > x1)
        return;
    rop.Span(reinterpret_cast<quint32 *>(m_image->scanLine(y)) + x0, x1 - x0 + 1);
    MarkDirty(QRect(x0, y, x1 - x0 + 1, 1));
}

void GdiCanvas::BrushSpan(int y, int x0, int x1)
{
    const BrushState &brush = PreparedBrush();
    if (brush.kind == BrushState::Null)
        return;
    if (brush.kind == BrushState::Solid) {
        RopSpan(y, x0, x1, brush.ink);
        return;
    }
    if (y < 0 || y >= m_image->height())
        return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, m_image->width() - 1);
    if (x0 > x1)
        return;
    // Hatches are aligned to the canvas origin, not to the figure.
    const unsigned lines = brush.hatchRows[y & 7];
    quint32 *row = reinterpret_cast<quint32 *>(m_image->scanLine(y));
    for (int x = x0; x <= x1; ++x) {
        if ((lines >> (x & 7)) & 1u)
            row[x] = brush.ink(row[x]);
        else if (brush.paintGaps)
            row[x] = brush.gap(row[x]);
    }
    // The whole clipped span is marked, including gap pixels that a transparent background left
    // untouched.
    MarkDirty(QRect(x0, y, x1 - x0 + 1, 1));
}

// Each row holds one continuous span, and rows without one are skipped. The pen path uses the
// pen's ink alone, so dashes play no part here.
void GdiCanvas::PaintSpans(const detail::RowSpans &spans, bool pen)
{
    for (int y = spans.Top(); y <= spans.Bottom(); ++y) {
        if (!spans.Has(y))
            continue;
        if (pen)
            PenSpan(y, spans.Left(y), spans.Right(y));
        else
            BrushSpan(y, spans.Left(y), spans.Right(y));
    }
}

void GdiCanvas::FillSolidRect(const QRect &rect, COLORREF color)
{
    // Comes before the checks, so the background colour changes even when there is nothing to
    // fill.
    SetBkColor(color);
    if (!HasPixels() || rect.isEmpty())
        return;
    const QRect area = rect & m_image->rect();
    const detail::Rop fill = detail::Rop::Copy(RgbFromColorref(color));
    for (int y = area.top(); y <= area.bottom(); ++y)
        RopSpan(y, area.left(), area.right(), fill);
}

void GdiCanvas::BitBltAnd(int x, int y, const QImage &source)
{
    if (!HasPixels() || source.isNull())
        return;
    // The loop reads source pixels as 32-bit words, so other formats are converted first.
    const QImage pixels = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                              ? source
                              : source.convertToFormat(QImage::Format_RGB32);
    const QRect area = QRect(x, y, pixels.width(), pixels.height()) & m_image->rect();
    if (area.isEmpty())
        return;
    for (int row = area.top(); row <= area.bottom(); ++row) {
        // Maps canvas coordinates back to the source: with x = -3 the visible area starts at
        // canvas column 0, and reading starts at source column 3.
        const quint32 *from =
            reinterpret_cast<const quint32 *>(pixels.constScanLine(row - y)) + (area.left() - x);
        quint32 *to = reinterpret_cast<quint32 *>(m_image->scanLine(row)) + area.left();
        // Setting the source's top byte leaves that of the canvas unchanged. White source pixels
        // keep the picture and black ones turn it black.
        for (int i = 0; i < area.width(); ++i)
            to[i] &= from[i] | 0xFF000000u;
    }
    MarkDirty(area);
}

QRect GdiCanvas::TextOut(int x, int y, const QString &text, const QFont &font)
{
    QFont crisp(font);
    // The flag is added to the font's strategy, so its other preferences stay in force.
    crisp.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::NoAntialias));
    // Point sizes are turned into pixels at a fixed 96 dots per inch, as on
    // the usual Windows screen, not at this machine's screen resolution:
    // every participant's text must come out the same size.
    QImage mask(1, 1, QImage::Format_RGB32);
    mask.setDotsPerMeterX(kTextDotsPerMeter);
    mask.setDotsPerMeterY(kTextDotsPerMeter);
    const QFontMetrics metrics(crisp, &mask);
    const QRect cell(x, y, metrics.horizontalAdvance(text), metrics.height());
    // Empty text yields a cell of zero width and the font's height, and paints nothing.
    if (text.isEmpty())
        return cell;
    // Glyphs may reach past their cell (italics, overhangs): render the whole ink.
    const QRect ink = metrics.boundingRect(text).translated(x, y + metrics.ascent());
    const QRect covered = cell | ink;
    // Measuring needs no canvas pixels, so the caller still gets the text's extent.
    if (!HasPixels())
        return covered;

    if (m_bkMode == OPAQUE) {
        const detail::Rop fill = detail::Rop::Copy(RgbFromColorref(m_bkColor));
        for (int row = cell.top(); row <= cell.bottom(); ++row)
            RopSpan(row, cell.left(), cell.right(), fill);
    }

    // Glyph pixels come from a black-and-white mask so that nothing but the
    // text colour ever reaches the canvas.
    const QRect area = covered & m_image->rect();
    if (area.isEmpty())
        return covered;
    mask = QImage(area.size(), QImage::Format_RGB32);
    mask.setDotsPerMeterX(kTextDotsPerMeter);
    mask.setDotsPerMeterY(kTextDotsPerMeter);
    mask.fill(Qt::black);
    {
        // The inner scope ends the painter before the mask's pixels are read.
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        painter.setFont(crisp);
        painter.setPen(Qt::white);
        // drawText takes the baseline, hence the ascent; subtracting the area's corner moves
        // canvas coordinates into the mask, so text beginning at x = -4 is drawn at -4 and loses
        // its first columns.
        painter.drawText(QPoint(x - area.left(), y + metrics.ascent() - area.top()), text);
    }
    const quint32 ink32 = RgbFromColorref(m_textColor) | 0xFF000000u;
    for (int row = 0; row < area.height(); ++row) {
        const quint32 *from = reinterpret_cast<const quint32 *>(mask.constScanLine(row));
        quint32 *to = reinterpret_cast<quint32 *>(m_image->scanLine(area.top() + row)) + area.left();
        for (int i = 0; i < area.width(); ++i) {
            // The mask is white on black, so one channel is enough to decide; a pixel takes the
            // full text colour or stays as it was.
            if (qGreen(from[i]) >= 128)
                to[i] = ink32;
        }
    }
    MarkDirty(area);
    // The result is not clipped to the image, unlike the area marked dirty.
    return covered;
}

COLORREF GdiCanvas::GetPixel(int x, int y) const
{
    // The depth test matters because the pixel is read as a 32-bit word.
    if (!m_image->valid(x, y) || m_image->depth() != 32)
        return CLR_INVALID;
    const QRgb pixel = reinterpret_cast<const quint32 *>(m_image->constScanLine(y))[x];
    // RGB leaves the top byte zero, so no real pixel can be mistaken for CLR_INVALID.
    return RGB(unsigned(qRed(pixel)), unsigned(qGreen(pixel)), unsigned(qBlue(pixel)));
}

QRect GdiCanvas::TakeDirtyRect()
{
    // Clips what was gathered and then starts afresh, so a second call with no painting in between
    // returns an empty rectangle.
    const QRect dirty = m_dirty & m_image->rect();
    m_dirty = QRect();
    return dirty;
}

} // namespace vgdi
