#include "canvas/Vok3View.h"

#include "canvas/CanvasSettings.h"
#include "controls/StyleCommands.h"
#include "platform/Dib.h"
#include "platform/GdiCanvas.h"
#include "protocol/DrawMessages.h"
#include "protocol/PenData.h"
#include "protocol/Player.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <QApplication>
#include <QClipboard>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <cstring>

namespace
{

// Canvas points travel as signed 16-bit numbers.
constexpr int kMaxCanvasSide = 32767;

} // namespace

CVok3View::CVok3View(QWidget *parent)
    : QAbstractScrollArea(parent), m_stringMenu(ID_REMEMBERED_FIRST, ID_REMEMBERED_LAST)
{
    m_stringMenu.Load(QStringLiteral("Palvane3 Global Settings"));
    setFrameShape(QFrame::NoFrame);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves without a button matter while a polygon is open.
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::CrossCursor);

    const CanvasSettings settings = CanvasSettings::Current();
    m_tracker.Create(QStringLiteral("DrawTrackerWnd"), viewport());
    CreateCanvas(settings.canvasCx, settings.canvasCy);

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
    m_stringMenu.Save(QStringLiteral("Palvane3 Global Settings"));
}

void CVok3View::OnInitialUpdate()
{
    m_pLocalPlayer = g_pLocalPlayer;
    m_pLocalPen = m_pLocalPlayer ? &m_pLocalPlayer->m_pen : nullptr;
}

void CVok3View::CreateCanvas(int cx, int cy)
{
    m_committed.Stop();
    m_dcCanvas.reset();
    m_bmpCanvas = QImage();
    if (cx < 1 || cy < 1 || cx > kMaxCanvasSide || cy > kMaxCanvasSide) {
        cx = CVAppState::DefaultInt("ViewPort CX Size");
        cy = CVAppState::DefaultInt("ViewPort CY Size");
    }
    m_crCanvas = 0x00FFFFFF;
    m_strCanvasProblem.clear();
    m_bmpCanvas = m_allocateCanvas ? m_allocateCanvas(cx, cy) : QImage(cx, cy, QImage::Format_RGB32);
    if (!m_bmpCanvas.isNull()) {
        m_dcCanvas = std::make_unique<vgdi::GdiCanvas>(&m_bmpCanvas);
        m_dcCanvas->FillSolidRect(QRect(0, 0, cx, cy), m_crCanvas);
        m_dcCanvas->TakeDirtyRect();
    } else {
        m_strCanvasProblem = QStringLiteral("The canvas of %1 x %2 pixels could not be made: there is not enough "
                                            "memory. Nothing can be drawn or shown until the program is started "
                                            "with a smaller canvas (ViewPort CX Size, ViewPort CY Size).")
                                 .arg(cx)
                                 .arg(cy);
        qWarning("%s", qPrintable(m_strCanvasProblem));
    }
    UpdateScrollBars();
    viewport()->update();
}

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
    const QSize total = m_bmpCanvas.isNull() ? QSize(0, 0) : m_bmpCanvas.size();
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
    const QRect canvasPart = QRect(CanvasToClient(QPoint(0, 0)), m_bmpCanvas.size()).intersected(clip);
    // Whatever lies beyond the canvas shows the window's background.
    const QRegion outside = QRegion(clip).subtracted(QRegion(canvasPart));
    for (const QRect &r : outside)
        painter.fillRect(r, palette().color(QPalette::Window));
    if (!canvasPart.isEmpty())
        painter.drawImage(canvasPart.topLeft(), m_bmpCanvas,
                          QRect(ClientToCanvas(canvasPart.topLeft()), canvasPart.size()));
    if (!m_strCanvasProblem.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(viewport()->rect().adjusted(20, 20, -20, -20), Qt::AlignCenter | Qt::TextWordWrap,
                         m_strCanvasProblem);
    }
    if (m_bandShape != BandShape::None)
        DrawRubberBand(painter, clip);
}

void CVok3View::UpdateCanvasRect(const QRect &canvasRect)
{
    if (canvasRect.isEmpty())
        return;
    const QRect client = QRect(CanvasToClient(canvasRect.topLeft()), canvasRect.size());
    const QRect visible = client.intersected(viewport()->rect());
    if (!visible.isEmpty())
        viewport()->update(visible);
}

void CVok3View::UpdateDirty()
{
    m_rcLastPainted = m_dcCanvas ? m_dcCanvas->TakeDirtyRect() : QRect();
    UpdateCanvasRect(m_rcLastPainted);
}

void CVok3View::ApplyTrackerSettings(BOOL trackerUserColor)
{
    const CanvasSettings settings = CanvasSettings::Current();
    m_tracker.SetTextFont(settings.trackerSize, settings.trackerFont);
    m_tracker.SetAutoHide(settings.autoHideSecs);
    m_bTrackerUserColor = trackerUserColor;
    if (!m_bTrackerUserColor)
        m_tracker.SetTextColor(0x00000000);
}

BOOL CVok3View::CopyCanvasToClipboard(const CanvasRect *rect)
{
    if (m_bmpCanvas.isNull())
        return FALSE;
    QRect area = m_bmpCanvas.rect();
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
        QPainter painter(&copy);
        painter.drawImage(QPoint(0, 0), m_bmpCanvas, area);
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

void CVok3View::SendDrawing(DPM_DRAWOPERATION &message, const CVPlayer *player, QPoint last)
{
    // Receivers replay with the sender's pen record; whether the colours were
    // swapped for this operation travels with it.
    const CVPenData *pen = player != nullptr ? &player->m_pen : nullptr;
    message.m_bSwap = pen != nullptr && pen->m_bSecondary ? 1 : 0;
    CVDirectPlayThread *engine = Engine();
    if (engine == nullptr || !engine->SendMsg(&message, 0) || !m_committed.IsActive() || !vcanvas::Paints(message))
        return;
    if (!m_committed.Predicting()) {
        m_committed.SentUnpredicted();
        return;
    }
    // The record as the others replay it with: unswapped (the flag swaps),
    // drawing from the last point sent.
    CVPlayer drawnWith = player != nullptr ? *player : CVPlayer();
    drawnWith.m_pen.m_bSecondary = FALSE;
    drawnWith.m_ptLast = last;
    m_committed.AddPending(message, drawnWith, m_rcLastPainted, m_bTracking != FALSE);
}

std::unique_lock<std::recursive_mutex> CVok3View::LockRecords()
{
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
    if (m_dcCanvas && (!send || DrawsLocally())) {
        vcanvas::PaintLine(*m_dcCanvas, from, to, player->m_pen);
        UpdateDirty();
    }
    if (send) {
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

void CVok3View::DrawRectOrEllipse(const CanvasRect &r, CVPlayer *player, BOOL fill, bool ellipse)
{
    if (!m_dcCanvas)
        return;
    vcanvas::PaintFigure(*m_dcCanvas, r, player->m_pen, fill != FALSE, ellipse);
    UpdateDirty();
}

void CVok3View::DrawRect(const CanvasRect *rect, CVPlayer *player, BOOL fill, BOOL send)
{
    if (player == nullptr)
        return;
    const CanvasRect r = rect ? *rect : CanvasRect{0, 0, CanvasWidth(), CanvasHeight()};
    if (!send || DrawsLocally())
        DrawRectOrEllipse(r, player, fill, false);
    if (send) {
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
    if (m_dcCanvas && (!send || DrawsLocally())) {
        vcanvas::PaintFloodFill(*m_dcCanvas, seed, player->m_pen);
        UpdateDirty();
    }
    if (send) {
        DPM_FLOODFILL message;
        message.m_pt = ToPoints(seed);
        SendDrawing(message, player);
    }
}

void CVok3View::EraseAll(CVPlayer *player, BOOL usePrimary, BOOL send)
{
    if (player == nullptr)
        return;
    if (m_dcCanvas && (!send || DrawsLocally())) {
        {
            const auto lock = LockRecords();
            vcanvas::PaintEraseAll(*m_dcCanvas, player->m_pen, usePrimary != FALSE);
        }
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
    if (m_dcCanvas && (!send || DrawsLocally())) {
        vcanvas::PaintColorFill(*m_dcCanvas, color);
        UpdateDirty();
    }
    if (send) {
        DPM_COLORFILL message;
        message.m_crColor = color;
        SendDrawing(message, nullptr);
    }
}

void CVok3View::DrawString(QPoint point, const QString &text, CVPlayer *player, BOOL send)
{
    if (player == nullptr)
        return;
    if (m_dcCanvas && (!send || DrawsLocally())) {
        vcanvas::PaintString(*m_dcCanvas, point, text, *player);
        UpdateDirty();
    }
    if (send) {
        DPM_STRING message;
        message.m_pt = ToPoints(point);
        message.SetText(text.toStdString());
        SendDrawing(message, player);
    }
}

void CVok3View::ApplyReceived(DPM_MESSAGE *message, DPID sender)
{
    if (message == nullptr || g_pAppState == nullptr || !DpmIsCanvasType(message->m_nType))
        return;
    // A copy of the sender's record: the worker may drop the roster, and
    // needs its lock for every message it receives, so nothing is drawn
    // under it.
    CVPlayer record;
    if (!g_pAppState->FindPlayer(sender, record))
        return;
    vcanvas::ReplayMark mark;
    if (m_committed.IsActive()) {
        UpdateCanvasRect(m_committed.ApplyOther(*message, record, &mark));
    } else if (m_dcCanvas) {
        vcanvas::Replay(*m_dcCanvas, *message, record, &mark);
        UpdateDirty();
    }
    ShowMark(mark, record);
    {
        const CVAppState::RosterLock lock = g_pAppState->LockRoster();
        CVPlayer *player = nullptr;
        if (g_pAppState->FindPlayer(sender, player) && player != nullptr) {
            player->m_pen = record.m_pen;
            player->m_ptLast = record.m_ptLast;
            std::memcpy(player->m_szFontFace, record.m_szFontFace, sizeof player->m_szFontFace);
            player->m_nFontSize = record.m_nFontSize;
        }
    }
    if (message->m_nType == DPMT_PENDAT)
        SpreadSecondary(static_cast<DPM_PENDAT *>(message)->m_pen.m_crSecondary);
}

void CVok3View::SpreadSecondary(COLORREF secondary)
{
    // One secondary colour for the whole session: the last pen record sets
    // it, for every record and for the local pen.
    {
        const CVAppState::RosterLock lock = g_pAppState->LockRoster();
        g_pAppState->ForEachPlayer(TRUE, [secondary](CVPlayer *each) { each->m_pen.m_crSecondary = secondary; });
    }
    ChangeLocalPlayer([secondary](CVPlayer &local) { local.m_pen.m_crSecondary = secondary; });
    SetCommittedSecondary(secondary);
    emit toolStateChanged();
}

void CVok3View::SetCommittedSecondary(COLORREF secondary)
{
    m_committed.Self().m_pen.m_crSecondary = secondary;
}

void CVok3View::ShowMark(const vcanvas::ReplayMark &mark, const CVPlayer &sender)
{
    if (mark.kind == vcanvas::ReplayMark::None || !m_tracker.IsEnabled())
        return;
    const QString name = QString::fromUtf8(sender.m_szName,
                                           static_cast<qsizetype>(qstrnlen(sender.m_szName, sizeof sender.m_szName)));
    if (mark.kind == vcanvas::ReplayMark::Erased) {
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
    m_tracker.MoveTo(client.x() - 2, client.y() + 2);
    m_tracker.Show(TRUE);
}

void CVok3View::BeginOrdered(const CVPlayer &self)
{
    m_committed.Start(&m_bmpCanvas, m_dcCanvas.get(), self);
}

void CVok3View::EndOrdered()
{
    m_committed.Stop();
}

void CVok3View::CommitOwn(const DPM_MESSAGE &message)
{
    UpdateCanvasRect(m_committed.CommitOwn(message));
    // The others take the session's secondary colour from it, so does the
    // order here.
    if (message.m_nType == DPMT_PENDAT && g_pAppState != nullptr)
        SpreadSecondary(static_cast<const DPM_PENDAT &>(message).m_pen.m_crSecondary);
}

void CVok3View::CommitOwnRecord(const CVPlayer &record)
{
    CVPlayer &self = m_committed.Self();
    const COLORREF secondary = self.m_pen.m_crSecondary;
    self = record;
    self.m_pen.m_crSecondary = secondary;
}

void CVok3View::ReplayWith(DPM_MESSAGE *message, CVPlayer &record)
{
    if (message == nullptr || !m_dcCanvas)
        return;
    if (m_committed.IsActive()) {
        UpdateCanvasRect(m_committed.ApplyOther(*message, record));
        return;
    }
    vcanvas::Replay(*m_dcCanvas, *message, record);
    UpdateDirty();
}

void CVok3View::ShowPicture(const QImage &picture)
{
    if (!m_dcCanvas)
        return;
    if (m_committed.IsActive()) {
        UpdateCanvasRect(m_committed.SetPicture(picture));
        return;
    }
    m_dcCanvas->FillSolidRect(QRect(0, 0, CanvasWidth(), CanvasHeight()), m_crCanvas);
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    const int width = std::min(source.width(), CanvasWidth());
    const int height = std::min(source.height(), CanvasHeight());
    for (int y = 0; y < height; ++y)
        std::memcpy(m_bmpCanvas.scanLine(y), source.constScanLine(y), static_cast<std::size_t>(width) * 4);
    m_dcCanvas->TakeDirtyRect();
    viewport()->update();
}
