#pragma once

// Drawing with the pixel rules of the classic Windows GDI on a 32-bit QImage.
//
// Every participant must paint exactly the same pixels for the same
// operation, so nothing here antialiases and every primitive follows the
// reference GDI's rules below rather than QPainter's own (the tests hold
// pictures the reference drew and expect them pixel for pixel):
//   - LineTo paints the start pixel and leaves out the end pixel, stepping
//     along the longer axis with a half-pixel tie going to the smaller
//     minor coordinate; a zero-length line paints nothing with a width-1
//     pen.
//   - Width-1 dash styles (18/6, 3/3, 9-6-3-6, 9-3-3-3-3-3) are counted along
//     the longer axis, restarting at every LineTo; in OPAQUE mode the gaps
//     take the background colour. Wider pens are solid.
//   - A wider pen's dot (a zero-length line, the ends of a line, the joins
//     of a figure's outline) is GDI's elliptic region of a width x width
//     box reaching width / 2 pixels up and left of its centre: the
//     5-pixel plus at width 3, even widths one pixel up and left, and from
//     width 13 on a little less of the diagonal than a circle would have.
//   - A wider line is its body and the dot at each end. A level or upright
//     body is the dot's `width` rows (columns) from the start up to but not
//     including the end; a slanted body is the four-cornered polygon whose
//     ends are cut square to the line and whose long edges run parallel to
//     it, `width` apart, its corners on whole pixels: with a the x (or y)
//     part of the width across the line, width*|dy|/length (width*|dx|/
//     length), the corners lie round(a/2) to one side of an end point and
//     round((a+1)/2) to the other, halves rounded up. A row of the polygon
//     takes the pixels from its left edge up to but not including its right
//     edge, and its bottom row is left out. Each pixel is painted once.
//   - Rectangle and Ellipse cover L..R-1 x T..B-1, the corners in any order.
//     An ellipse at most 2 pixels across either way is drawn as its
//     rectangle.
//   - A rectangle's width-1 outline is the closed chain of LineTo steps
//     (R-1,T) -> (L,T) -> (L,B-1) -> (R-1,B-1) -> (R-1,T), one dash pattern
//     running on round it: the dashes start at the top-right pixel and run
//     anticlockwise. A figure one pixel thick is thus traced there and
//     back (under XOR only its two end pixels change) and a 1 x 1 figure
//     paints nothing. The brush fills L+1..R-2 x T+1..B-2; with the null
//     pen it fills L..R-2 x T..B-2. A wider pen is its dot along the
//     outline, the brush filling what it leaves inside.
//   - An ellipse's footprint is GDI's elliptic region of its box, worked out
//     by the integer midpoint rule from the middle row outwards; a tall,
//     narrow box (3 x 8, 4 x 7, 6 x 20, 5 x 32 and taller) comes out
//     without its top and bottom rows. The footprint is the same with or
//     without a pen.
//   - An ellipse's width-1 outline is GDI's chain of points, one pixel thick
//     with diagonal steps: a quarter from the rightmost pixel of the middle
//     row (the upper one of two) up to the top centre, mirrored left to
//     right and top to bottom. It is drawn as a closed chain of LineTo steps
//     anticlockwise from that point, where the dashes start. The brush
//     fills the whole footprint first and the outline is drawn over it, so
//     with R2_MASKPEN or R2_XORPEN its pixels take both brush and pen.
//   - An ellipse with a wider pen is our own rule (the reference's is not
//     mirror-symmetric): the pen's dot stamped on every pixel of the width-1
//     outline, the brush filling what the pen leaves of the footprint. The
//     pen is mirror-symmetric both ways, about the box's centre for odd
//     widths and, like the dot, half a pixel up and left of it for even
//     widths; with an odd width the whole figure is.
//   - Hatches are the six 8x8 patterns aligned to the canvas origin; their
//     gaps take the background colour in OPAQUE mode.
//   - R2_COPYPEN, R2_MASKPEN (AND) and R2_XORPEN apply to pens and brushes
//     (and to the background-coloured gaps of dashes and hatches); text,
//     FillSolidRect and BitBltAnd ignore them. Other codes draw as
//     R2_COPYPEN. Apart from the two cases above (an ellipse's width-1
//     outline, figures one pixel thick) a primitive paints each of its
//     pixels once, and XOR drawn twice always restores the picture.
//   - Everything is clipped to the image; coordinates beyond +-262144 are
//     clamped (no participant can send more than 16 bits).
//
// Pens and brushes are described with QPen and QBrush:
//   QPen:   style Qt::SolidLine, DashLine, DotLine, DashDotLine,
//           DashDotDotLine or NoPen (any other style draws solid); width
//           in pixels (0 counts as 1, at most kMaxPenWidth); colour
//           (alpha ignored).
//   QBrush: Qt::SolidPattern; Qt::HorPattern, VerPattern, FDiagPattern,
//           BDiagPattern, CrossPattern, DiagCrossPattern for the six
//           hatches (HS_HORIZONTAL .. HS_DIAGCROSS in that order);
//           Qt::NoBrush for the hollow brush; any other style fills solid.
// GdiPen and GdiHatchBrush build these from GDI codes.

#include "platform/GdiRaster.h"
#include "platform/WinTypes.h"

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QString>

#include <vector>

namespace vgdi
{

QColor ColorFromColorref(COLORREF color);
COLORREF ColorrefFromColor(const QColor &color);
QRgb RgbFromColorref(COLORREF color); // opaque 0xFFRRGGBB

// A width from a peer's pen record is not checked on receipt; a wider pen
// would only stall the canvas, so pens are drawn at most this wide.
constexpr int kMaxPenWidth = 1024;

// A pen from a GDI style code (PS_SOLID .. PS_NULL), width and colour. An
// unknown style gives the null pen; the width is kept to 1..kMaxPenWidth.
QPen GdiPen(UINT style, int width, COLORREF color);
// A solid brush, a hatch brush (HS_ code), the hollow brush.
QBrush GdiSolidBrush(COLORREF color);
QBrush GdiHatchBrush(int hatch, COLORREF color);
QBrush GdiNullBrush();

class GdiCanvas
{
public:
    // Draws on `image` (Format_RGB32 or ARGB32), which must outlive this object.
    explicit GdiCanvas(QImage *image);

    QImage *Image() const { return m_image; }

    // Selection returns what was selected before, so callers can put it back.
    QPen SelectPen(const QPen &pen);
    QBrush SelectBrush(const QBrush &brush);
    const QPen &Pen() const { return m_pen; }
    const QBrush &Brush() const { return m_brush; }

    int SetROP2(int rop2); // returns the previous mode
    int GetROP2() const { return m_rop2; }
    int SetBkMode(int mode); // TRANSPARENT or OPAQUE
    int GetBkMode() const { return m_bkMode; }
    COLORREF SetBkColor(COLORREF color);
    COLORREF GetBkColor() const { return m_bkColor; }
    COLORREF SetTextColor(COLORREF color);
    COLORREF GetTextColor() const { return m_textColor; }

    QPoint MoveTo(int x, int y); // returns the previous position
    void LineTo(int x, int y);
    void Rectangle(int left, int top, int right, int bottom);
    void Ellipse(int left, int top, int right, int bottom);

    // Surface flood fill from (x, y) with the selected brush: the
    // 4-connected area of the seed's exact colour. Returns false when the
    // seed lies outside the image (nothing is painted).
    bool FloodFillSurface(int x, int y);

    // Solid fill of the pixels of `rect` (left..right-1 x top..bottom-1 for
    // QRect(left, top, right - left, bottom - top)); ignores pen, brush and
    // raster operation; an empty rect fills nothing. Leaves the background
    // colour set to `color`.
    void FillSolidRect(const QRect &rect, COLORREF color);

    // pixel = pixel AND source, source's top-left at (x, y), in the
    // source's own size (any image format).
    void BitBltAnd(int x, int y, const QImage &source);

    // Text with its top-left corner at (x, y) in the text colour, never
    // antialiased, point sizes at 96 dots per inch whatever the screen; OPAQUE mode fills the text's cell (its advance x the
    // font's height) with the background colour first. Returns the
    // rectangle the text covers: the cell and any glyph reaching past it.
    QRect TextOut(int x, int y, const QString &text, const QFont &font);

    // The colour at (x, y), or CLR_INVALID outside the image.
    COLORREF GetPixel(int x, int y) const;

    // The union of everything painted since the last call, clipped to the
    // image; empty when nothing was painted. Views repaint this area.
    QRect TakeDirtyRect();

private:
    // What the selected pen, brush, raster operation and background make of
    // a pixel, worked out once per change rather than once per call.
    struct PenState {
        enum Kind { Null, Thin, Wide } kind = Thin;
        int width = 1;
        quint32 dashBits = 0; // bit i set: step i of the period is a dash
        int dashPeriod = 0;   // 0: solid
        detail::Rop ink;      // dash pixels
        detail::Rop gap;      // gap pixels in OPAQUE mode
        bool paintGaps = false;

        // One pixel of a styled line at `phase` of the dash pattern.
        void Dash(quint32 &pixel, int &phase) const
        {
            if ((dashBits >> phase) & 1u)
                pixel = ink(pixel);
            else if (paintGaps)
                pixel = gap(pixel);
            if (++phase == dashPeriod)
                phase = 0;
        }
    };
    struct BrushState {
        enum Kind { Null, Solid, Hatch } kind = Solid;
        quint8 hatchRows[8] = {}; // bit (x % 8) of row (y % 8): hatch line
        detail::Rop ink;
        detail::Rop gap;
        bool paintGaps = false;
    };

    template <typename T> T ExchangeDrawingState(T &field, T value);
    const PenState &PreparedPen();
    const BrushState &PreparedBrush();
    const detail::Disc &DiscFor(int width);

    bool HasPixels() const { return !m_image->isNull() && m_image->depth() == 32; }
    void MarkDirty(const QRect &area);
    // Apply a raster operation to x0..x1 of row y (clipped to the image).
    void RopSpan(int y, int x0, int x1, const detail::Rop &rop);
    void PenSpan(int y, int x0, int x1) { RopSpan(y, x0, x1, PreparedPen().ink); }
    void BrushSpan(int y, int x0, int x1);
    void PaintSpans(const detail::RowSpans &spans, bool pen);

    // A width-1 line from `from` up to but not including `to`, its dashes
    // starting at `phase`, which is left where the next step goes on.
    void ThinLine(QPoint from, QPoint to, int &phase);
    void WideLine(QPoint from, QPoint to);

    // One row of a figure's one-pixel outline: the left part left..leftEnd
    // and the right part rightStart..right (either empty when its ends are
    // the wrong way round).
    struct OutlineRow {
        int left;
        int leftEnd;
        int rightStart;
        int right;
    };
    void Figure(const QRect &box, bool ellipse);
    // The rows of the figure's footprint into m_rowLeft / m_rowRight and of
    // its outline into m_outlineRows.
    void RectangleRows(const QRect &box);
    void EllipseRows(const QRect &box);
    void EllipseOutlineRows(const QRect &box);
    void FillRows(const QRect &box);
    void ThinEllipseOutline(const QRect &box);
    void WideOutline(const QRect &box);

    QImage *m_image;
    QPen m_pen;
    QBrush m_brush;
    int m_rop2 = R2_COPYPEN;
    int m_bkMode = OPAQUE;
    COLORREF m_bkColor = 0x00FFFFFF;
    COLORREF m_textColor = 0;
    QPoint m_position;
    QRect m_dirty;

    bool m_penStale = true;
    bool m_brushStale = true;
    PenState m_penState;
    BrushState m_brushState;
    detail::Disc m_disc;
    // Scratch rows kept between calls so that drawing does not allocate.
    detail::RowSpans m_spans;
    detail::RowSpans m_rightSpans;
    std::vector<int> m_rowLeft;
    std::vector<int> m_rowRight;
    std::vector<OutlineRow> m_outlineRows;
    detail::EllipseOutline m_outline;
};

} // namespace vgdi
