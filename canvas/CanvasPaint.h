#pragma once

// The drawing operations of the shared canvas, on any canvas: the one the
// window shows, and the committed picture that only the host's order
// changes. A local stroke and its replay on every other canvas run through
// these same functions with the same record, so they paint the same pixels.
//
// Each function paints on `dc` and leaves what it changed in the canvas's
// dirty rectangle (GdiCanvas::TakeDirtyRect); nothing here sends, shows or
// locks anything.

#include "platform/WinTypes.h"

#include <QPoint>
#include <QString>

namespace vgdi
{
class GdiCanvas;
}
class CDib;
class CPatternSet;
class CVPenData;
class CVPlayer;
class DPM_MESSAGE;

// Two corners of a rectangle in canvas pixels, the way drawing operations
// carry them: right and bottom are exclusive edges, and the corners need not
// be in order (a rectangle dragged up and left keeps its corners as dragged).
struct CanvasRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

namespace vcanvas
{

// The pattern bitmap a pattern style selects from `patterns`; sets the
// canvas's raster operation by the pen's mask rule when there is one. Null
// for no canvas, a line style or a pattern the set does not hold.
const CDib *PreparePattern(const CVPenData &pen, vgdi::GdiCanvas *canvas, const CPatternSet *patterns);

// A free-hand segment or a line: the pen's line, or its pattern stamped
// along the segment's box.
void PaintLine(vgdi::GdiCanvas &dc, QPoint from, QPoint to, const CVPenData &pen, const CPatternSet *patterns);
// A rectangle or an ellipse, outlined with the pen and, with `fill`, filled
// with its brush.
void PaintFigure(vgdi::GdiCanvas &dc, const CanvasRect &r, const CVPenData &pen, bool fill, bool ellipse);
void PaintFloodFill(vgdi::GdiCanvas &dc, QPoint seed, const CVPenData &pen);
// The whole canvas in the record's primary colour, or with `usePrimary`
// FALSE in its secondary one (the pen's brush, as a filled rectangle).
void PaintEraseAll(vgdi::GdiCanvas &dc, CVPenData &pen, bool usePrimary);
void PaintColorFill(vgdi::GdiCanvas &dc, COLORREF color);
// Text with its top-left corner at `at`, in the player's font and colours.
void PaintString(vgdi::GdiCanvas &dc, QPoint at, const QString &text, const CVPlayer &player);

// Where a replayed operation shows its sender's name.
struct ReplayMark {
    enum Kind { None, Tracker, Erased } kind = None;
    QPoint a; // shown here when it is in sight
    QPoint b; // otherwise here
};

// Replays a canvas message (the pen record or a drawing operation) or a
// font message with `record` as its sender's record: paints it on `dc`, and
// changes the record as the sender's own drawing changed it (last point,
// pen, font). The session-wide secondary colour a pen record carries is the
// caller's to spread. Pattern pens stamp from `patterns`. FALSE for any
// other message.
bool Replay(vgdi::GdiCanvas &dc, const DPM_MESSAGE &message, CVPlayer &record, const CPatternSet *patterns,
            ReplayMark *mark = nullptr);

// Whether a message paints pixels (not a pen, font or first point).
bool Paints(const DPM_MESSAGE &message);

// Whether the pixels a message paints depend on more than its own box: a
// flood fill reaches as far as the picture lets it.
bool ReachesBeyondItsBox(const DPM_MESSAGE &message);

} // namespace vcanvas
