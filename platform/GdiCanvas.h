#pragma once

// Drawing with the pixel rules of the classic Windows GDI on a 32-bit QImage.
//
// Every participant must paint exactly the same pixels for the same
// operation, so nothing here antialiases and every primitive follows the
// rules below rather than QPainter's own:
//   - LineTo paints the start pixel and leaves out the end pixel; a
//     zero-length line paints nothing with a width-1 pen.
//   - Rectangle and Ellipse cover L..R-1 x T..B-1.
//   - Dash styles apply to width-1 pens only; wider pens are solid with
//     round caps and joins.
//   - Hatches are the six 8x8 patterns aligned to the canvas origin; their
//     gaps take the background colour in OPAQUE mode.
//   - R2_COPYPEN, R2_MASKPEN (AND) and R2_XORPEN apply to pens and brushes
//     (and to the background-coloured gaps of dashes and hatches); text,
//     FillSolidRect and BitBltAnd ignore them. Other codes draw as
//     R2_COPYPEN.
//   - One primitive paints each of its pixels once, pen and brush included,
//     so XOR drawn twice always restores the picture.
//   - Everything is clipped to the image; coordinates beyond +-262144 are
//     clamped (no participant can send more than 16 bits).
//
// Choices of ours where GDI fixes no exact pixels: a wide pen's dot of width
// w is the pixels whose centres lie within (w*w - 5) / 4 squared pixels of
// its centre (width 3: the 5-pixel plus; even widths lean one pixel up and
// left); an ellipse is the
// pixels whose centres lie inside the ellipse inscribed in its box, its
// middle row(s) always reaching both sides; the dashes of a figure's outline
// run clockwise from the middle of its top row.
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
