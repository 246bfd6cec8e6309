/*
 * Turns the gestures the view passes on into drawing calls on that view. Free-hand strokes are
 * painted as the mouse moves, polygon edges at the press and the rest at the release, with a
 * rubber band in between for lines and figures. The tools keep no gesture state of their own: the
 * last point is in the local player's record, while the open polygon and the band belong to the
 * view and are reached through the base class helpers.
 */
#include "canvas/CanvasTool.h"

#include "canvas/CanvasPaint.h"
#include "canvas/CanvasSettings.h"
#include "canvas/Vok3View.h"
#include "platform/GdiCanvas.h"
#include "protocol/Player.h"
#include "resources/Resource.h"

namespace
{

// Free-hand: a segment on every move. The inverse tool draws the same in
// the swapped colours.
class CFreeLineTool : public CCanvasTool
{
public:
    CFreeLineTool(CVok3View &view, bool swapped) : CCanvasTool(view), m_swapped(swapped) {}
    void Begin(QPoint p, QPoint) override { Segment(p, p, true); }
    void Move(QPoint p, QPoint last) override
    {
        Segment(last, p, false);
        // Moves the last point up to `p`, so that the next segment starts where this one ended.
        // Moves the limiter skips leave it alone, so the stroke stays joined: the next segment
        // spans them.
        SetLast(p);
        LimitMoves();
    }
    bool End(QPoint p, QPoint last) override
    {
        HideBand();
        Segment(last, p, false);
        return true;
    }

private:
    void Segment(QPoint from, QPoint to, bool first)
    {
        // The swap lasts for this one call. With the right button the view has already swapped the
        // colours, so this second swap brings back the unswapped ones.
        if (m_swapped)
            ToggleSwap();
        m_view.DrawLine(from, to, Local(), first ? TRUE : FALSE, TRUE);
        if (m_swapped)
            ToggleSwap();
    }
    bool m_swapped;
};

void LineBand(vgdi::GdiCanvas &dc, QPoint a, QPoint b)
{
    dc.MoveTo(a.x(), a.y());
    dc.LineTo(b.x(), b.y());
}

// A straight line from the press to the release.
class CLineTool : public CCanvasTool
{
public:
    using CCanvasTool::CCanvasTool;
    void Begin(QPoint p, QPoint) override { m_view.DrawLine(p, p, Local(), TRUE, TRUE); }
    // Nothing here moves the last point on, so `last` is still the press point and the band starts
    // there.
    void Move(QPoint p, QPoint last) override { ShowBand(last, p); }
    bool End(QPoint p, QPoint last) override
    {
        HideBand();
        m_view.DrawLine(last, p, Local(), FALSE, TRUE);
        return true;
    }
    void Band(vgdi::GdiCanvas &dc, QPoint a, QPoint b) const override { LineBand(dc, a, b); }
};

// Corners click by click: the first press starts it, every next press
// draws the edge from the corner before; a double-click or another tool
// ends it.
class CPolygonTool : public CCanvasTool
{
public:
    using CCanvasTool::CCanvasTool;
    void Begin(QPoint p, QPoint previous) override
    {
        // `previous` is the last point from before this press, which is the latest corner while a
        // polygon is open. At a first press it belongs to some earlier drawing, so a line from `p`
        // to itself starts the polygon.
        if (!PolygonOpen())
            m_view.DrawLine(p, p, Local(), TRUE, TRUE);
        else
            m_view.DrawLine(previous, p, Local(), FALSE, TRUE);
        SetPolygonOpen(true);
    }
    void Move(QPoint p, QPoint last) override { ShowBand(last, p); }
    // False keeps the view tracking after the release, so the band follows the mouse to the next
    // corner with no button held.
    bool End(QPoint, QPoint) override { return false; }
    void Cancel() override { SetPolygonOpen(false); }
    void Band(vgdi::GdiCanvas &dc, QPoint a, QPoint b) const override { LineBand(dc, a, b); }
};

// Rectangles and ellipses, outlined or filled, from the press to the release.
class CFigureTool : public CCanvasTool
{
public:
    CFigureTool(CVok3View &view, bool ellipse, bool fill) : CCanvasTool(view), m_ellipse(ellipse), m_fill(fill) {}
    void Move(QPoint p, QPoint last) override { ShowBand(last, p); }
    bool End(QPoint p, QPoint last) override
    {
        HideBand();
        if (m_ellipse) {
            m_view.DrawEllipse(last, p, Local(), m_fill ? TRUE : FALSE, TRUE);
        } else {
            const CanvasRect r{last.x(), last.y(), p.x(), p.y()};
            m_view.DrawRect(&r, Local(), m_fill ? TRUE : FALSE, TRUE);
        }
        return true;
    }
    void Band(vgdi::GdiCanvas &dc, QPoint a, QPoint b) const override
    {
        if (m_ellipse)
            dc.Ellipse(a.x(), a.y(), b.x(), b.y());
        else
            dc.Rectangle(a.x(), a.y(), b.x(), b.y());
    }

private:
    bool m_ellipse;
    bool m_fill;
};

// Fills from the point of the release; the press and the moves draw nothing.
class CFloodFillTool : public CCanvasTool
{
public:
    using CCanvasTool::CCanvasTool;
    bool End(QPoint p, QPoint) override
    {
        HideBand();
        m_view.FloodFill(p, Local(), TRUE);
        return true;
    }
};

// The colour under the release becomes the pen's.
class CPickerTool : public CCanvasTool
{
public:
    using CCanvasTool::CCanvasTool;
    bool End(QPoint p, QPoint) override
    {
        HideBand();
        // When a colour could be read, the view also sets the pen's tool to free-hand, so one pick
        // ends the picking.
        PickColor(p);
        return true;
    }
};

// Draws nothing, but its End still returns true, so the view stops tracking.
class CNoTool : public CCanvasTool
{
public:
    using CCanvasTool::CCanvasTool;
    bool End(QPoint, QPoint) override
    {
        HideBand();
        return true;
    }
};

} // namespace

std::unique_ptr<CCanvasTool> CCanvasTool::For(UINT tool, CVok3View &view)
{
    switch (tool) {
    case ID_TOOL_INVERSE:
        return std::make_unique<CFreeLineTool>(view, true);
    case ID_TOOL_FREELINE:
        return std::make_unique<CFreeLineTool>(view, false);
    case ID_TOOL_LINE:
        return std::make_unique<CLineTool>(view);
    case ID_TOOL_POLYGON:
        return std::make_unique<CPolygonTool>(view);
    // The two numbers differ only in the fill: ID_TOOL_RECT is filled and ID_TOOL_FRAME is an
    // outline. The ellipses pair up the same way.
    case ID_TOOL_RECT:
    case ID_TOOL_FRAME:
        return std::make_unique<CFigureTool>(view, false, tool == ID_TOOL_RECT);
    case ID_TOOL_ELLIPSE:
    case ID_TOOL_ELLIPSE_FRAME:
        return std::make_unique<CFigureTool>(view, true, tool == ID_TOOL_ELLIPSE);
    case ID_TOOL_FLOODFILL:
        return std::make_unique<CFloodFillTool>(view);
    case ID_TOOL_PICKER:
        return std::make_unique<CPickerTool>(view);
    default:
        return std::make_unique<CNoTool>(view);
    }
}

// Null when the view has no local player; the view's mouse handlers return before they call a tool
// in that case.
CVPlayer *CCanvasTool::Local() const
{
    return m_view.m_pLocalPlayer;
}

void CCanvasTool::ToggleSwap() const
{
    CVok3View::ToggleLocalSwap();
}

void CCanvasTool::SetLast(QPoint point) const
{
    m_view.SetLocalLastPoint(point);
}

void CCanvasTool::ShowBand(QPoint from, QPoint to) const
{
    m_view.SetRubberBand(true, from, to);
}

void CCanvasTool::HideBand() const
{
    m_view.SetRubberBand(false, QPoint(), QPoint());
}

void CCanvasTool::PickColor(QPoint point) const
{
    m_view.PickColor(point);
}

bool CCanvasTool::PolygonOpen() const
{
    return m_view.m_bPolygonOpen != FALSE;
}

void CCanvasTool::SetPolygonOpen(bool open) const
{
    m_view.m_bPolygonOpen = open ? TRUE : FALSE;
}

// The view counts one off for each move it skips and calls Move only when the counter is not above
// 0. With a setting of 2 the next two moves are skipped; with 0 each move draws.
void CCanvasTool::LimitMoves()
{
    g_nDrawLimitCount += CanvasSettings::Current().drawLimiter;
}
