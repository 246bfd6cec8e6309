#pragma once

// The canvas view: the participant's copy of the shared picture, the mouse
// tools that draw on it and the primitives that draw, send and replay every
// drawing operation.
//
// The picture lives in one 32-bit QImage drawn only through the GDI-rules
// layer, so every participant paints the very same pixels. The window only
// ever shows a copy of it: after a primitive the changed rectangle is
// repainted, rubber bands are an overlay of the paint and never touch the
// picture, and covering, scrolling or resizing the window loses nothing.

#include "canvas/CanvasPaint.h"
#include "canvas/CommittedCanvas.h"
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
    // Creates the canvas ("ViewPort CX/CY Size", 1600 x 1200 without
    // settings), the draw tracker and the scroll range, and takes the local
    // player's record.
    explicit CVok3View(QWidget *parent = nullptr);
    ~CVok3View() override;

    // Takes g_pLocalPlayer and its pen as the records local drawing uses.
    void OnInitialUpdate();

    // (Re)creates the canvas at cx x cy, all white. A size that cannot be
    // held on the wire (outside 1..32767) gives the default size; a canvas
    // that cannot be allocated leaves the view without one: the view then
    // shows why (CanvasProblem) instead of a picture, and drawing paints
    // nothing and still sends.
    void CreateCanvas(int cx, int cy);
    bool HasCanvas() const { return m_dcCanvas != nullptr; }
    const QString &CanvasProblem() const { return m_strCanvasProblem; }
    // Makes the canvas image (a null image when there is no memory for it);
    // replaceable so that a failed allocation can be simulated.
    std::function<QImage(int cx, int cy)> m_allocateCanvas;
    const QImage &Canvas() const { return m_bmpCanvas; }
    int CanvasWidth() const { return m_bmpCanvas.width(); }
    int CanvasHeight() const { return m_bmpCanvas.height(); }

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

    // Replays an operation received from `sender` (dropped unless the sender
    // is in the roster). In an ordered session it goes into the committed
    // picture, and the canvas is repaired where it changed. The roster is
    // locked only to copy the sender's record and to write it back.
    void ApplyReceived(DPM_MESSAGE *message, DPID sender);

    // ---- the host's one order ----
    // From now on the canvas is the committed picture with the local
    // operations the order has not returned drawn over it; `self` is the
    // local record as the others hold it.
    void BeginOrdered(const CVPlayer &self);
    void EndOrdered();
    bool IsOrdered() const { return m_committed.IsActive(); }
    // A local message back at its place in the order.
    void CommitOwn(const DPM_MESSAGE &message);
    // A local participant record (PLAYERJOIN) back at its place: the pen,
    // font and last point the others now replay its operations with. The
    // session's secondary colour stays as it is.
    void CommitOwnRecord(const CVPlayer &record);
    // The session's one secondary colour changed in the order.
    void SetCommittedSecondary(COLORREF secondary);
    CVCommittedCanvas &Committed() { return m_committed; }
    // Replays an operation with `record` as its sender's record, outside the
    // roster: the local participant's own operations drawn again over a
    // picture that came later, or those of a sender the roster no longer
    // holds. A font message changes the record. Nothing is sent.
    void ReplayWith(DPM_MESSAGE *message, CVPlayer &record);
    // Replaces the picture with `picture`, put at the canvas's top-left
    // corner; what it does not cover turns white. Nothing is sent. In an
    // ordered session the committed picture is replaced, and the local
    // operations still pending are drawn over it.
    void ShowPicture(const QImage &picture);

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

    // The session engine operations are sent through; the window that owns
    // the engine hands it in. Without one nothing is sent.
    void SetSendEngine(CVDirectPlayThread *engine) { m_pSendEngine = engine; }

    // The drawing layer on the canvas; null while there is no canvas.
    vgdi::GdiCanvas *CanvasDC() const { return m_dcCanvas.get(); }

signals:
    // The local tool or pen changed from the canvas (the colour picker):
    // whoever shows their state brings it up to date.
    void toolStateChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    enum class BandShape { None, Line, Rect, Ellipse };

    CVDirectPlayThread *Engine() const { return m_pSendEngine; }
    void SendOperation(DPM_MESSAGE &message);
    // Sends a drawing operation with the swap flag of `player`'s pen (none:
    // unswapped) and, in an ordered session, keeps it as pending with the
    // record the others will replay it with; `last` is the point a next
    // free-hand point is drawn from.
    void SendDrawing(DPM_DRAWOPERATION &message, const CVPlayer *player, QPoint last = {});
    // Whether a local operation is drawn on the canvas now (not while the
    // participant waits for the order to catch up).
    bool DrawsLocally() const { return !m_committed.IsActive() || m_committed.Predicting(); }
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
    void SetRubberBand(BandShape shape, QPoint from, QPoint to);
    // Spreads a pen record's secondary colour over every record.
    void SpreadSecondary(COLORREF secondary);
    // Shows the sender's name where a replayed operation marks it.
    void ShowMark(const vcanvas::ReplayMark &mark, const CVPlayer &sender);
    void DrawRubberBand(QPainter &painter, const QRect &clientClip);
    void PickColor(QPoint canvasPoint);

    std::unique_ptr<vgdi::GdiCanvas> m_dcCanvas;
    QImage m_bmpCanvas;
    QPoint m_ptAnchor;
    QPoint m_ptPopup;
    CVTipWnd m_tracker;
    BOOL m_bPolygonOpen = FALSE;
    CRangedMenu m_stringMenu;
    BOOL m_bTrackerUserColor = FALSE;
    COLORREF m_crCanvas = 0x00FFFFFF;
    BOOL m_bTracking = FALSE;
    CVPlayer *m_pLocalPlayer = nullptr;
    CVPenData *m_pLocalPen = nullptr;

    // The right button swaps the colours from its press to its release; the
    // flag makes sure a release toggles back only what a press toggled.
    BOOL m_bRightSwapped = FALSE;
    BandShape m_bandShape = BandShape::None;
    QPoint m_bandFrom;
    QPoint m_bandTo;
    int m_bandWidth = 1;
    CVDirectPlayThread *m_pSendEngine = nullptr;
    QString m_strCanvasProblem;
    // What the last local primitive changed on the canvas.
    QRect m_rcLastPainted;
    CVCommittedCanvas m_committed;
};
