#pragma once

// The canvas view: shows one canvas document and turns the mouse into the
// participant's drawing operations, which it draws on the document and
// sends.
//
// The picture lives in the document (CCanvasDocument); the window only ever
// shows a copy of it: what the document reports changed is repainted,
// rubber bands are an overlay of the paint and never touch the picture, and
// covering, scrolling or resizing the window loses nothing.

#include "canvas/CanvasDocument.h"
#include "canvas/CanvasPaint.h"
#include "canvas/CanvasTool.h"
#include "canvas/TipWnd.h"
#include "controls/RangedMenu.h"
#include "platform/WinTypes.h"
#include "resources/Resource.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace vgdi
{
class GdiCanvas;
}
class CVDirectPlayThread;
class CVPenData;
class CVPlayer;
class DPM_DRAWOPERATION;
class DPM_MESSAGE;
class QMenu;

// Mouse moves still to be skipped after a free-line segment (draw limiter).
extern int g_nDrawLimitCount;

class CVok3View : public QAbstractScrollArea
{
    Q_OBJECT
public:
    // Shows `document` (which must outlive the view), or a document of its
    // own with a canvas of "ViewPort CX/CY Size" (1600 x 1200 without
    // settings); makes the draw tracker and the scroll range, and takes the
    // local player's record.
    explicit CVok3View(QWidget *parent = nullptr, CCanvasDocument *document = nullptr);
    ~CVok3View() override;

    // Takes g_pLocalPlayer and its pen as the records local drawing uses.
    void OnInitialUpdate();

    CCanvasDocument &Document() const { return *m_doc; }
    // The document's canvas made again (CCanvasDocument::Create). Without a
    // canvas the view shows why instead of a picture, and drawing paints
    // nothing and still sends.
    void CreateCanvas(int cx, int cy) { m_doc->Create(cx, cy); }
    bool HasCanvas() const { return m_doc->HasCanvas(); }
    const QString &CanvasProblem() const { return m_doc->Problem(); }
    const QImage &Canvas() const { return m_doc->Shown(); }
    int CanvasWidth() const { return m_doc->Width(); }
    int CanvasHeight() const { return m_doc->Height(); }

    // Conversions between the window's client area (the viewport) and the
    // canvas, by the current scroll position.
    QPoint ClientToCanvas(const QPoint &client) const;
    QPoint CanvasToClient(const QPoint &canvas) const;
    // The visible part of the canvas, in canvas coordinates.
    QRect VisibleCanvasRect() const;

    void ApplyTrackerSettings(BOOL trackerUserColor);
    // Puts the rectangle `rect` of the canvas (the whole canvas for null) on
    // the clipboard as an image. FALSE when no image could be made.
    BOOL CopyCanvasToClipboard(const CanvasRect *rect);

    // Drawing primitives: each draws with `player`'s pen on the canvas,
    // repaints what changed and, with `send`, broadcasts its operation.
    void DrawLine(QPoint from, QPoint to, CVPlayer *player, BOOL first, BOOL send);
    void DrawRect(const CanvasRect *rect, CVPlayer *player, BOOL fill, BOOL send);
    void DrawEllipse(QPoint p1, QPoint p2, CVPlayer *player, BOOL fill, BOOL send);
    void FloodFill(QPoint seed, CVPlayer *player, BOOL send);
    void EraseAll(CVPlayer *player, BOOL usePrimary, BOOL send);
    void ColorFill(COLORREF color, BOOL send);
    void DrawString(QPoint point, const QString &text, CVPlayer *player, BOOL send);

    bool IsOrdered() const { return m_doc->IsOrdered(); }
    CVCommittedCanvas &Committed() { return m_doc->Committed(); }
    // Shows the sender's name where a replayed operation marks it.
    void ShowMark(const vcanvas::ReplayMark &mark, const CVPlayer &sender);

    // Mouse handling, points in client coordinates (what the mouse events
    // deliver; public so that commands and tests can drive the tools).
    void OnLButtonDown(QPoint point);
    void OnCanvasMouseMove(QPoint point);
    void OnLButtonUp(QPoint point);
    void OnRButtonDown(QPoint point);
    void OnRButtonUp(QPoint point);
    void OnLButtonDblClk(QPoint point);
    void OnRButtonDblClk(QPoint point);

    // The canvas popup menu: "ｽﾄﾘﾝｸﾞ" with the text tool and the remembered
    // strings. Each action's data is its command id.
    std::unique_ptr<QMenu> BuildCanvasMenu();
    // Makes `tool` the local participant's tool; a polygon still open ends,
    // so the next one starts where it is clicked.
    void SetLocalTool(UINT tool);
    void OnCommand(UINT id);
    void OnTextTool();
    void OnRememberedString(UINT id);

    CVTipWnd &Tracker() { return m_tracker; }
    CRangedMenu &StringMenu() { return m_stringMenu; }
    BOOL IsTracking() const { return m_bTracking; }
    BOOL IsPolygonOpen() const { return m_bPolygonOpen; }
    BOOL TrackerUserColor() const { return m_bTrackerUserColor; }
    QPoint Anchor() const { return m_ptAnchor; }
    // The rubber band shown over the canvas (empty when there is none), in
    // canvas coordinates.
    QRect RubberBandRect() const;

    // ---- undo and redo ----
    // The local participant's own last step taken out, or its last undone
    // step put back: sent through the order and shown at once. FALSE, with
    // the reason told through `statusText`, when nothing was sent.
    bool Undo();
    bool Redo();
    bool CanUndo() const;
    bool CanRedo() const;
    // The host takes out `target`'s newest step (against vandalism).
    bool UndoStepOf(DPID target);

    // The session engine operations are sent through; the window that owns
    // the engine hands it in. Without one nothing is sent.
    void SetSendEngine(CVDirectPlayThread *engine) { m_pSendEngine = engine; }

    // The drawing layer on the shown canvas; null while there is no canvas.
    vgdi::GdiCanvas *CanvasDC() const { return m_doc->ShownDC(); }

signals:
    // The local tool or pen changed from the canvas (the colour picker):
    // whoever shows their state brings it up to date.
    void toolStateChanged();
    // Something the user should read in the status bar.
    void statusText(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    // The tools draw through the view's primitives and show its rubber band.
    friend class CCanvasTool;
    // The local participant's current tool (made again when the pen's changes).
    CCanvasTool &Tool();

    CVDirectPlayThread *Engine() const { return m_pSendEngine; }
    void SendOperation(DPM_MESSAGE &message);
    bool SendUndoRequest(bool redo, DPID target);
    DPID LocalId() const;
    // Sends a drawing operation with the swap flag of `player`'s pen (none:
    // unswapped) and, in an ordered session, keeps it as pending with the
    // record the others will replay it with; `last` is the point a next
    // free-hand point is drawn from.
    void SendDrawing(DPM_DRAWOPERATION &message, const CVPlayer *player, QPoint last = {});
    bool DrawsLocally() const { return m_doc->DrawsLocally(); }
    // Held while changing a remote player's record: the session worker may
    // drop it. The local record is changed through ChangeLocalPlayer.
    static std::unique_lock<std::recursive_mutex> LockRecords();
    static void ToggleSwap(CVPenData &pen);
    static void ToggleLocalSwap();
    void SetLocalLastPoint(QPoint point);
    // Repaints the canvas area the last drawing changed.
    void UpdateDirty();
    void UpdateCanvasRect(const QRect &canvasRect);
    void UpdateScrollBars();
    void DrawRectOrEllipse(const CanvasRect &rect, CVPlayer *player, BOOL fill, bool ellipse);
    // Ends an open polygon (double-click, another tool); FALSE when none is open.
    BOOL EndPolygon();
    void SetRubberBand(bool shown, QPoint from, QPoint to);
    void DrawRubberBand(QPainter &painter, const QRect &clientClip);
    void PickColor(QPoint canvasPoint);

    CCanvasDocument *m_doc = nullptr;
    QPoint m_ptAnchor;
    QPoint m_ptPopup;
    CVTipWnd m_tracker;
    BOOL m_bPolygonOpen = FALSE;
    CRangedMenu m_stringMenu;
    BOOL m_bTrackerUserColor = FALSE;
    BOOL m_bTracking = FALSE;
    CVPlayer *m_pLocalPlayer = nullptr;
    CVPenData *m_pLocalPen = nullptr;

    // The right button swaps the colours from its press to its release; the
    // flag makes sure a release toggles back only what a press toggled.
    BOOL m_bRightSwapped = FALSE;
    bool m_bBandShown = false;
    std::unique_ptr<CCanvasTool> m_tool;
    UINT m_toolId = 0;
    QPoint m_bandFrom;
    QPoint m_bandTo;
    int m_bandWidth = 1;
    CVDirectPlayThread *m_pSendEngine = nullptr;
    // What the last local primitive changed on the canvas.
    QRect m_rcLastPainted;
};
