#pragma once

// The drawing tools, one class each. The view hands a press, the moves
// while the button is held and the release to the local participant's
// current tool, in canvas coordinates; one gesture makes one undo step.
//
//   Begin   the press (`previous`: the last point before it)
//   Move    a move while the button is held (`last`: the last point drawn
//           from); not called for moves the draw limiter skips
//   End     the release; false keeps the gesture going (a polygon's next
//           click adds the next corner)
//   Cancel  the gesture ends without drawing more (another tool, a
//           double-click on a polygon)
//   Band    the rubber band shown while dragging, drawn over the picture
//           in the view's paint, never into it

#include "platform/WinTypes.h"

#include <QPoint>

#include <memory>

class CVPlayer;
class CVok3View;
namespace vgdi
{
class GdiCanvas;
}

class CCanvasTool
{
public:
    // The tool a pen record's tool number names (one that draws nothing
    // for the null tool and unknown numbers).
    static std::unique_ptr<CCanvasTool> For(UINT tool, CVok3View &view);

    explicit CCanvasTool(CVok3View &view) : m_view(view) {}
    virtual ~CCanvasTool() = default;
    CCanvasTool(const CCanvasTool &) = delete;
    CCanvasTool &operator=(const CCanvasTool &) = delete;

    virtual void Begin(QPoint, QPoint) {}
    virtual void Move(QPoint, QPoint) {}
    virtual bool End(QPoint, QPoint) { return true; }
    virtual void Cancel() {}
    // Draws the band from `a` to `b` on `dc` (set up with the band's pen).
    virtual void Band(vgdi::GdiCanvas &, QPoint, QPoint) const {}

protected:
    CVPlayer *Local() const;
    void ToggleSwap() const;
    void SetLast(QPoint point) const;
    void ShowBand(QPoint from, QPoint to) const;
    void HideBand() const;
    void PickColor(QPoint point) const;
    bool PolygonOpen() const;
    void SetPolygonOpen(bool open) const;
    // Counts the moves the draw limiter skips after a free-hand segment.
    static void LimitMoves();

    CVok3View &m_view;
};
