/*
 * Shows a canvas document in a scrolling viewport and carries out drawing operations on it, both
 * locally and towards the session. A primitive works in a fixed order: it paints on the document's
 * shown canvas if the operation may appear here, lets UpdateDirty note the changed area, then
 * hands its message to SendDrawing, which needs that area to take back a refused operation or to
 * keep a pending one. The document's changed signal turns into a viewport update, and paintEvent
 * copies the picture from the document's image. Undo and redo are sent as requests first and
 * predicted on the document only after the send succeeded.
 */
#include "canvas/Vok3View.h"

#include "canvas/CanvasSettings.h"
#include "controls/StyleCommands.h"
#include "platform/Dib.h"
#include "platform/GdiCanvas.h"
#include "protocol/DrawMessages.h"
#include "protocol/PenData.h"
#include "protocol/Player.h"
#include "session/DirectPlayThread.h"
#include "protocol/UndoWire.h"
#include "settings/AppState.h"

#include <QApplication>
#include <QClipboard>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <cstring>

CVok3View::CVok3View(QWidget *parent, CCanvasDocument *document)
    : QAbstractScrollArea(parent), m_doc(document), m_stringMenu(ID_REMEMBERED_FIRST, ID_REMEMBERED_LAST)
{
    m_stringMenu.Load(QStringLiteral("Palvane3 Global Settings"));
    setFrameShape(QFrame::NoFrame);
    // Qt no longer clears the background before a paint, so paintEvent has to fill every pixel of
    // the clip itself, including the part beyond the canvas.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves without a button matter while a polygon is open.
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::CrossCursor);

    const CanvasSettings settings = CanvasSettings::Current();
    m_tracker.Create(QStringLiteral("DrawTrackerWnd"), viewport());
    // The connections and Canvas() below go through m_doc, so a document must exist before them.
    if (m_doc == nullptr) {
        m_doc = new CCanvasDocument({}, this);
        m_doc->Create(settings.canvasCx, settings.canvasCy);
    }
    connect(m_doc, &CCanvasDocument::changed, this, &CVok3View::UpdateCanvasRect);
    // A canvas made again can have another size, so the scroll ranges are recomputed and the whole
    // viewport is repainted, not just one rectangle.
    connect(m_doc, &CCanvasDocument::recreated, this, [this] {
        UpdateScrollBars();
        viewport()->update();
    });
    // Any signal from the Create above came before the connections existed, so the range is set
    // once directly.
    UpdateScrollBars();

    m_tracker.SetText(QStringLiteral("Preparing Draw Tracker"), TIP_KEEP_FORMAT);
    m_tracker.SetTextColor(0x00000000);
    m_tracker.SetBkColor(0x00AFAFAF);
    m_tracker.SetTextFont(settings.trackerSize, settings.trackerFont);
    m_tracker.SetAutoHide(settings.autoHideSecs);
    m_bTrackerUserColor = settings.trackerUserColor;
    if (!m_bTrackerUserColor)
        m_tracker.SetTextColor(0x00000000);
    m_tracker.Show(TRUE);

    OnInitialUpdate();
}

CVok3View::~CVok3View()
{
    // The name must match the one given to Load in the constructor, or the next view would not
    // find these strings.
    m_stringMenu.Save(QStringLiteral("Palvane3 Global Settings"));
}

void CVok3View::OnInitialUpdate()
{
    // Both are borrowed pointers and the pen lies inside the player record, so they have to be
    // taken together, and taken again if g_pLocalPlayer moves to another record.
    m_pLocalPlayer = g_pLocalPlayer;
    m_pLocalPen = m_pLocalPlayer ? &m_pLocalPlayer->m_pen : nullptr;
}

// With the bars at (300, 120), client point (10, 10) is canvas point (310, 130). Nothing is
// clamped, so the result may lie outside the canvas; CanvasToClient is the exact reverse.
QPoint CVok3View::ClientToCanvas(const QPoint &client) const
{
    return client + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QPoint CVok3View::CanvasToClient(const QPoint &canvas) const
{
    return canvas - QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QRect CVok3View::VisibleCanvasRect() const
{
    return QRect(ClientToCanvas(QPoint(0, 0)), viewport()->size());
}

void CVok3View::UpdateScrollBars()
{
    // A 1600 x 1200 canvas in a 1000 x 700 viewport gives ranges 0..600 and 0..500, page steps 160
    // and 120, and line steps 16 and 12. A viewport larger than the canvas, or no canvas, gives
    // range 0, and the steps never fall below 1.
    const QSize total = Canvas().isNull() ? QSize(0, 0) : Canvas().size();
    const QSize page = viewport()->size();
    // A page is a tenth of the canvas, a line a tenth of a page.
    horizontalScrollBar()->setRange(0, std::max(0, total.width() - page.width()));
    verticalScrollBar()->setRange(0, std::max(0, total.height() - page.height()));
    horizontalScrollBar()->setPageStep(std::max(1, total.width() / 10));
    verticalScrollBar()->setPageStep(std::max(1, total.height() / 10));
    horizontalScrollBar()->setSingleStep(std::max(1, total.width() / 100));
    verticalScrollBar()->setSingleStep(std::max(1, total.height() / 100));
}

void CVok3View::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The ranges depend on the viewport size, so they go stale with each resize.
    UpdateScrollBars();
}

void CVok3View::scrollContentsBy(int dx, int dy)
{
    // The tracker scrolls with the picture it points into.
    viewport()->scroll(dx, dy);
}

void CVok3View::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect clip = event->rect();
    const QImage &canvas = Canvas();
    // An unscrolled 800 x 600 canvas in a fully exposed 1000 x 700 viewport gives an 800 x 600
    // part here; the strips to the right and below it become the outside region.
    const QRect canvasPart = QRect(CanvasToClient(QPoint(0, 0)), canvas.size()).intersected(clip);
    // Whatever lies beyond the canvas shows the window's background.
    const QRegion outside = QRegion(clip).subtracted(QRegion(canvasPart));
    for (const QRect &r : outside)
        painter.fillRect(r, palette().color(QPalette::Window));
    if (!canvasPart.isEmpty())
        painter.drawImage(canvasPart.topLeft(), canvas,
                          QRect(ClientToCanvas(canvasPart.topLeft()), canvasPart.size()));
    if (!CanvasProblem().isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(viewport()->rect().adjusted(20, 20, -20, -20), Qt::AlignCenter | Qt::TextWordWrap,
                         CanvasProblem());
    }
    // Drawn last so that the band lies over the picture; the document's image is not touched.
    if (m_bBandShown)
        DrawRubberBand(painter, clip);
}

void CVok3View::UpdateCanvasRect(const QRect &canvasRect)
{
    if (canvasRect.isEmpty())
        return;
    const QRect client = QRect(CanvasToClient(canvasRect.topLeft()), canvasRect.size());
    // A change scrolled out of sight costs no repaint. The update is only queued, and Qt merges
    // several of them into one paint.
    const QRect visible = client.intersected(viewport()->rect());
    if (!visible.isEmpty())
        viewport()->update(visible);
}

void CVok3View::UpdateDirty()
{
    // Has to run after the painting and before the send, because SendDrawing passes this rectangle
    // to Retract and AddPending.
    m_rcLastPainted = m_doc->TakeShownChange();
}

void CVok3View::ApplyTrackerSettings(BOOL trackerUserColor)
{
    const CanvasSettings settings = CanvasSettings::Current();
    m_tracker.SetTextFont(settings.trackerSize, settings.trackerFont);
    m_tracker.SetAutoHide(settings.autoHideSecs);
    m_bTrackerUserColor = trackerUserColor;
    // ShowMark leaves the last sender's pen colour in the tracker, so switching the option off has
    // to put black back.
    if (!m_bTrackerUserColor)
        m_tracker.SetTextColor(0x00000000);
}

BOOL CVok3View::CopyCanvasToClipboard(const CanvasRect *rect)
{
    const QImage &canvas = Canvas();
    if (canvas.isNull())
        return FALSE;
    QRect area = canvas.rect();
    // CanvasRect excludes its right and bottom edges while QRect's corner form includes them,
    // hence the -1: left 10 and right 20 give columns 10 to 19. Equal edges give an empty area,
    // which is refused below.
    if (rect != nullptr)
        area = QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)).normalized();
    if (area.isEmpty())
        return FALSE;
    // Parts outside the canvas come out black, as a copy of nothing would.
    QImage copy(area.size(), QImage::Format_RGB32);
    if (copy.isNull())
        return FALSE;
    copy.fill(Qt::black);
    {
        // The painter lives only in this block, so drawing is finished before the image is handed
        // on.
        QPainter painter(&copy);
        painter.drawImage(QPoint(0, 0), canvas, area);
    }
    if (QClipboard *clipboard = QApplication::clipboard())
        clipboard->setImage(copy);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Drawing primitives

void CVok3View::SendOperation(DPM_MESSAGE &message)
{
    if (CVDirectPlayThread *engine = Engine())
        engine->SendMsg(&message, 0);
}

// Call it after the local painting. Without an engine the drawing simply stays local; a refused
// send takes it back. After a successful send, an active committed canvas notes the message and,
// if it paints, counts it as unpredicted or keeps it as pending.
void CVok3View::SendDrawing(DPM_DRAWOPERATION &message, const CVPlayer *player, QPoint last)
{
    // Receivers replay with the sender's pen record; whether the colours were
    // swapped for this operation travels with it.
    const CVPenData *pen = player != nullptr ? &player->m_pen : nullptr;
    // A null player, as ColorFill passes, sends 0.
    message.m_bSwap = pen != nullptr && pen->m_bSecondary ? 1 : 0;
    CVDirectPlayThread *engine = Engine();
    CVCommittedCanvas &committed = m_doc->Committed();
    if (engine == nullptr)
        return;
    if (!engine->SendMsg(&message, 0)) {
        // Never left on this canvas alone: nobody else will see it.
        if (committed.IsActive() && vcanvas::Paints(message) && DrawsLocally()) {
            m_doc->Retract(m_rcLastPainted);
            emit statusText(QStringLiteral("Too much is waiting to be sent: what you just drew was not sent "
                                           "and was taken off your canvas. Draw it again in a moment."));
        }
        return;
    }
    if (!committed.IsActive())
        return;
    // Comes before the Paints test, so drawing messages that paint nothing are noted too.
    committed.NoteSent(message);
    if (!vcanvas::Paints(message))
        return;
    if (!committed.Predicting()) {
        committed.SentUnpredicted();
        return;
    }
    // The record as the others replay it with: unswapped (the flag swaps),
    // drawing from the last point sent.
    CVPlayer drawnWith = player != nullptr ? *player : CVPlayer();
    // Only the copy is changed; the player's own record keeps its swap.
    drawnWith.m_pen.m_bSecondary = FALSE;
    // A DPM_FREELINEB carries just its end point. For a segment from (10, 10) to (14, 12) the
    // message holds (14, 12), and the start has to come from this record.
    drawnWith.m_ptLast = last;
    committed.AddPending(message, drawnWith, m_rcLastPainted, m_bTracking != FALSE);
}

std::unique_lock<std::recursive_mutex> CVok3View::LockRecords()
{
    // Without an application state the returned lock owns no mutex and the caller goes on
    // unlocked. Keep the result in a named variable: a discarded temporary would unlock at once.
    return g_pAppState != nullptr ? g_pAppState->LockRoster() : std::unique_lock<std::recursive_mutex>();
}

void CVok3View::ToggleSwap(CVPenData &pen)
{
    const auto lock = LockRecords();
    pen.ToggleSecondary();
}

void CVok3View::DrawLine(QPoint from, QPoint to, CVPlayer *player, BOOL first, BOOL send)
{
    if (player == nullptr)
        return;
    // With `send` off, as for an operation that is only to be shown, painting needs just a canvas.
    // With it on, the document also decides whether own drawing appears here at once; the message
    // goes out either way. The other primitives follow the same rule.
    if (CanvasDC() && (!send || DrawsLocally())) {
        vcanvas::PaintLine(*CanvasDC(), from, to, player->m_pen, m_doc->Patterns());
        UpdateDirty();
    }
    if (send) {
        // `first` only selects the message, not the painting. The opening message carries `from`
        // alone, and each later one carries `to`, with `from` passed on as the last point.
        if (first) {
            DPM_FREELINEA message;
            message.m_pt = ToPoints(from);
            SendDrawing(message, player);
        } else {
            DPM_FREELINEB message;
            message.m_pt = ToPoints(to);
            SendDrawing(message, player, from);
        }
    }
}

// Does not check `player`; DrawRect and DrawEllipse have already turned null away.
void CVok3View::DrawRectOrEllipse(const CanvasRect &r, CVPlayer *player, BOOL fill, bool ellipse)
{
    if (!CanvasDC())
        return;
    vcanvas::PaintFigure(*CanvasDC(), r, player->m_pen, fill != FALSE, ellipse);
    UpdateDirty();
}

void CVok3View::DrawRect(const CanvasRect *rect, CVPlayer *player, BOOL fill, BOOL send)
{
    if (player == nullptr)
        return;
    // A null rectangle is resolved to coordinates before sending, so the message for a 1600 x 1200
    // canvas carries (0, 0) and (1600, 1200).
    const CanvasRect r = rect ? *rect : CanvasRect{0, 0, CanvasWidth(), CanvasHeight()};
    if (!send || DrawsLocally())
        DrawRectOrEllipse(r, player, fill, false);
    if (send) {
        // The fill choice travels twice, in the message type and in m_bFill, and the two must
        // agree.
        DPM_RECT message(fill ? DPMT_RECTFILL : DPMT_RECT);
        message.m_pt1 = ToPoints(QPoint(r.left, r.top));
        message.m_pt2 = ToPoints(QPoint(r.right, r.bottom));
        message.m_bFill = fill ? 1 : 0;
        SendDrawing(message, player);
    }
}

void CVok3View::DrawEllipse(QPoint p1, QPoint p2, CVPlayer *player, BOOL fill, BOOL send)
{
    if (player == nullptr)
        return;
    if (!send || DrawsLocally())
        DrawRectOrEllipse(CanvasRect{p1.x(), p1.y(), p2.x(), p2.y()}, player, fill, true);
    if (send) {
        DPM_ELLIPSE message(fill ? DPMT_ELLIPSEFILL : DPMT_ELLIPSE);
        message.m_pt1 = ToPoints(p1);
        message.m_pt2 = ToPoints(p2);
        message.m_bFill = fill ? 1 : 0;
        SendDrawing(message, player);
    }
}

void CVok3View::FloodFill(QPoint seed, CVPlayer *player, BOOL send)
{
    if (player == nullptr)
        return;
    if (CanvasDC() && (!send || DrawsLocally())) {
        vcanvas::PaintFloodFill(*CanvasDC(), seed, player->m_pen);
        UpdateDirty();
    }
    if (send) {
        DPM_FLOODFILL message;
        // Only the seed is set, not the area filled here, so what a replay fills depends on the
        // canvas content it meets.
        message.m_pt = ToPoints(seed);
        SendDrawing(message, player);
    }
}

void CVok3View::EraseAll(CVPlayer *player, BOOL usePrimary, BOOL send)
{
    if (player == nullptr)
        return;
    if (CanvasDC() && (!send || DrawsLocally())) {
        // With a copy of the pen: nothing is painted under the roster lock.
        CVPenData pen;
        {
            // The lock covers just the copying of the pen and is released before the painting
            // starts.
            const auto lock = LockRecords();
            pen = player->m_pen;
        }
        vcanvas::PaintEraseAll(*CanvasDC(), pen, usePrimary != FALSE);
        UpdateDirty();
    }
    if (send) {
        DPM_ERASEALL message;
        message.m_bUsePrimary = usePrimary ? 1 : 0;
        SendDrawing(message, player);
    }
}

void CVok3View::ColorFill(COLORREF color, BOOL send)
{
    if (CanvasDC() && (!send || DrawsLocally())) {
        vcanvas::PaintColorFill(*CanvasDC(), color);
        UpdateDirty();
    }
    if (send) {
        DPM_COLORFILL message;
        message.m_crColor = color;
        // The colour travels in the message itself, so no player is needed; a pending entry then
        // gets a default player record.
        SendDrawing(message, nullptr);
    }
}

void CVok3View::DrawString(QPoint point, const QString &text, CVPlayer *player, BOOL send)
{
    if (player == nullptr)
        return;
    if (CanvasDC() && (!send || DrawsLocally())) {
        vcanvas::PaintString(*CanvasDC(), point, text, *player);
        UpdateDirty();
    }
    if (send) {
        DPM_STRING message;
        message.m_pt = ToPoints(point);
        // toStdString encodes the text as UTF-8.
        message.SetText(text.toStdString());
        SendDrawing(message, player);
    }
}

void CVok3View::ShowMark(const vcanvas::ReplayMark &mark, const CVPlayer &sender)
{
    // IsEnabled is false while the auto-hide time is 0, so that setting also turns these name
    // labels off.
    if (mark.kind == vcanvas::ReplayMark::None || !m_tracker.IsEnabled())
        return;
    // The length is bounded by the array, so a name that fills it without a terminating zero is
    // not read past its end.
    const QString name = QString::fromUtf8(sender.m_szName,
                                           static_cast<qsizetype>(qstrnlen(sender.m_szName, sizeof sender.m_szName)));
    if (mark.kind == vcanvas::ReplayMark::Erased) {
        // An erase has no point to refer to, so its label goes to the top left corner of the
        // viewport.
        m_tracker.SetText(name + QStringLiteral(" Erased Canvas."), TIP_KEEP_FORMAT);
        m_tracker.MoveTo(1, 1);
        m_tracker.Show(TRUE);
        return;
    }
    // The first point when it is in sight, else the second, in sight or not.
    const QPoint chosen = VisibleCanvasRect().contains(mark.a) ? mark.a : mark.b;
    const QPoint client = CanvasToClient(chosen);
    if (m_bTrackerUserColor)
        m_tracker.SetTextColor(sender.m_pen.lopnColor);
    m_tracker.SetText(name, TIP_KEEP_FORMAT);
    // Slightly left of and below the point: client (100, 80) puts the label at (98, 82).
    m_tracker.MoveTo(client.x() - 2, client.y() + 2);
    m_tracker.Show(TRUE);
}

// ---------------------------------------------------------------------------
// Undo and redo

DPID CVok3View::LocalId() const
{
    // Without an application state the id is 0, which SendUndoRequest refuses as a target.
    return g_pAppState != nullptr ? g_pAppState->LocalPlayerCopy().m_dpid : 0;
}

bool CVok3View::CanUndo() const
{
    return m_doc->CanUndo(LocalId());
}

bool CVok3View::CanRedo() const
{
    return m_doc->CanRedo(LocalId());
}

// Only sends the request and reports a failure through statusText; the canvas is left alone, and
// Undo and Redo do their prediction after it returns true.
bool CVok3View::SendUndoRequest(bool redo, DPID target)
{
    CVDirectPlayThread *engine = Engine();
    if (!m_doc->IsOrdered() || target == 0) {
        emit statusText(QStringLiteral("Undo works in a session: there is nothing to take back here."));
        return false;
    }
    if (engine == nullptr || !engine->SendOwnBlock(vundo::Write(vundo::Request{redo, target}), DPID_ALLPLAYERS, TRUE)) {
        emit statusText(redo ? QStringLiteral("The redo could not be sent; nothing was changed.")
                             : QStringLiteral("The undo could not be sent; nothing was changed."));
        return false;
    }
    return true;
}

bool CVok3View::Undo()
{
    // An open polygon ends first: its points so far are the step undone.
    EndPolygon();
    const DPID self = LocalId();
    // The order of the tests matters: with no own step to take back, no request goes out.
    if (!m_doc->CanUndo(self) || !SendUndoRequest(false, self))
        return false;
    // Predicted only once the request is out; doing it earlier would leave this canvas changed
    // alone if the send failed.
    m_doc->PredictOwn(self, false);
    return true;
}

bool CVok3View::Redo()
{
    // Ends the polygon before CanRedo is asked, so the answer reflects the state after it.
    EndPolygon();
    const DPID self = LocalId();
    if (!m_doc->CanRedo(self) || !SendUndoRequest(true, self))
        return false;
    m_doc->PredictOwn(self, true);
    return true;
}

bool CVok3View::UndoStepOf(DPID target)
{
    // Unlike Undo, this predicts nothing: the call itself leaves the shown canvas as it is.
    return SendUndoRequest(false, target);
}
