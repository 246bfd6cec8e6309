#include "canvas/Vok3View.h"

#include "canvas/CanvasSettings.h"
#include "canvas/PenData.h"
#include "controls/Dib.h"
#include "controls/StyleCommands.h"
#include "platform/GdiCanvas.h"
#include "protocol/DrawMessages.h"
#include "session/DirectPlayThread.h"
#include "session/Player.h"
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
    if (m_dcCanvas)
        UpdateCanvasRect(m_dcCanvas->TakeDirtyRect());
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

void CVok3View::SendDrawing(DPM_DRAWOPERATION &message, const CVPenData *pen)
{
    // Receivers replay with the sender's pen record; whether the colours were
    // swapped for this operation travels with it.
    message.m_bSwap = pen != nullptr && pen->m_bSecondary ? 1 : 0;
    SendOperation(message);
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

void CVok3View::StampPattern(QPoint from, QPoint to, const CVPenData &pen)
{
    const CDib *pattern = pen.PreparePattern(m_dcCanvas.get());
    if (pattern == nullptr || pattern->IsEmpty())
        return;
    QImage stamp = pattern->Image();
    if (stamp.width() > 16 || stamp.height() > 16)
        stamp = stamp.copy(0, 0, std::min(16, stamp.width()), std::min(16, stamp.height()));
    const int left = std::min(from.x(), to.x());
    const int right = std::max(from.x(), to.x());
    const int top = std::min(from.y(), to.y());
    for (int k = 0; k <= (right - left) / 16; ++k)
        m_dcCanvas->BitBltAnd(left + 16 * k, top, stamp);
}

void CVok3View::DrawLine(QPoint from, QPoint to, CVPlayer *player, BOOL first, BOOL send)
{
    if (player == nullptr)
        return;
    const CVPenData &pen = player->m_pen;
    if (m_dcCanvas) {
        if (pen.IsPattern()) {
            StampPattern(from, to, pen);
        } else if (const std::optional<QPen> linePen = pen.PreparePen(m_dcCanvas.get())) {
            const QPen previous = m_dcCanvas->SelectPen(*linePen);
            m_dcCanvas->MoveTo(from.x(), from.y());
            m_dcCanvas->LineTo(to.x(), to.y());
            m_dcCanvas->SelectPen(previous);
        }
        UpdateDirty();
    }
    if (send) {
        if (first) {
            DPM_FREELINEA message;
            message.m_pt = ToPoints(from);
            SendDrawing(message, &pen);
        } else {
            DPM_FREELINEB message;
            message.m_pt = ToPoints(to);
            SendDrawing(message, &pen);
        }
    }
}

void CVok3View::DrawRectOrEllipse(const CanvasRect &r, CVPlayer *player, BOOL fill, bool ellipse)
{
    if (!m_dcCanvas)
        return;
    const CVPenData &pen = player->m_pen;
    vgdi::GdiCanvas &dc = *m_dcCanvas;
    QPen outline;
    if (pen.IsPattern()) {
        // A pattern cannot outline a figure: a solid line of the pen's width
        // in the primary colour stands in for it.
        outline = vgdi::GdiPen(PS_SOLID, pen.lopnWidth.x, pen.lopnColor);
        dc.SetROP2(pen.m_bMask ? R2_MASKPEN : R2_COPYPEN);
    } else {
        outline = pen.PreparePen(&dc).value_or(vgdi::GdiPen(PS_NULL, 1, 0));
    }
    QBrush brush = vgdi::GdiNullBrush();
    if (fill)
        brush = pen.PrepareBrush(&dc).value_or(vgdi::GdiNullBrush());
    const QPen previousPen = dc.SelectPen(outline);
    const QBrush previousBrush = dc.SelectBrush(brush);
    if (ellipse)
        dc.Ellipse(r.left, r.top, r.right, r.bottom);
    else
        dc.Rectangle(r.left, r.top, r.right, r.bottom);
    dc.SelectPen(previousPen);
    dc.SelectBrush(previousBrush);
    UpdateDirty();
}

void CVok3View::DrawRect(const CanvasRect *rect, CVPlayer *player, BOOL fill, BOOL send)
{
    if (player == nullptr)
        return;
    const CanvasRect r = rect ? *rect : CanvasRect{0, 0, CanvasWidth(), CanvasHeight()};
    DrawRectOrEllipse(r, player, fill, false);
    if (send) {
        DPM_RECT message(fill ? DPMT_RECTFILL : DPMT_RECT);
        message.m_pt1 = ToPoints(QPoint(r.left, r.top));
        message.m_pt2 = ToPoints(QPoint(r.right, r.bottom));
        message.m_bFill = fill ? 1 : 0;
        SendDrawing(message, &player->m_pen);
    }
}

void CVok3View::DrawEllipse(QPoint p1, QPoint p2, CVPlayer *player, BOOL fill, BOOL send)
{
    if (player == nullptr)
        return;
    DrawRectOrEllipse(CanvasRect{p1.x(), p1.y(), p2.x(), p2.y()}, player, fill, true);
    if (send) {
        DPM_ELLIPSE message(fill ? DPMT_ELLIPSEFILL : DPMT_ELLIPSE);
        message.m_pt1 = ToPoints(p1);
        message.m_pt2 = ToPoints(p2);
        message.m_bFill = fill ? 1 : 0;
        SendDrawing(message, &player->m_pen);
    }
}

void CVok3View::FloodFill(QPoint seed, CVPlayer *player, BOOL send)
{
    if (player == nullptr)
        return;
    if (m_dcCanvas) {
        if (const std::optional<QBrush> brush = player->m_pen.PrepareBrush(m_dcCanvas.get())) {
            const QBrush previous = m_dcCanvas->SelectBrush(*brush);
            m_dcCanvas->FloodFillSurface(seed.x(), seed.y());
            m_dcCanvas->SelectBrush(previous);
            UpdateDirty();
        }
    }
    if (send) {
        DPM_FLOODFILL message;
        message.m_pt = ToPoints(seed);
        SendDrawing(message, &player->m_pen);
    }
}

void CVok3View::EraseAll(CVPlayer *player, BOOL usePrimary, BOOL send)
{
    if (player == nullptr)
        return;
    if (!usePrimary)
        ToggleSwap(player->m_pen);
    DrawRect(nullptr, player, TRUE, FALSE);
    if (!usePrimary)
        ToggleSwap(player->m_pen);
    if (send) {
        DPM_ERASEALL message;
        message.m_bUsePrimary = usePrimary ? 1 : 0;
        SendDrawing(message, &player->m_pen);
    }
}

void CVok3View::ColorFill(COLORREF color, BOOL send)
{
    if (m_dcCanvas) {
        m_dcCanvas->FillSolidRect(QRect(0, 0, CanvasWidth(), CanvasHeight()), color);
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
    const CVPenData &pen = player->m_pen;
    if (m_dcCanvas) {
        DPM_USERFONT fontMessage;
        player->FillFontMessage(fontMessage);
        const QFont font = CanvasTextFont(QString::fromStdString(fontMessage.GetFace()), fontMessage.m_nSize);
        vgdi::GdiCanvas &dc = *m_dcCanvas;
        dc.SetBkColor(pen.m_crSecondary);
        dc.SetTextColor(pen.lopnColor);
        dc.SetBkMode(pen.m_bMask ? TRANSPARENT : OPAQUE);
        dc.TextOut(point.x(), point.y(), text, font);
        UpdateDirty();
    }
    if (send) {
        DPM_STRING message;
        message.m_pt = ToPoints(point);
        message.SetText(text.toStdString());
        SendDrawing(message, &pen);
    }
}

void CVok3View::ApplyReceived(DPM_MESSAGE *message, DPID sender)
{
    if (message == nullptr || g_pAppState == nullptr)
        return;
    auto *operation = dynamic_cast<DPM_DRAWOPERATION *>(message);
    if (operation == nullptr)
        return;
    {
        // The worker may drop the roster meanwhile: the record is used under the lock.
        const CVAppState::RosterLock lock = g_pAppState->LockRoster();
        CVPlayer *player = nullptr;
        if (!g_pAppState->FindPlayer(sender, player) || player == nullptr)
            return;
        operation->Draw(this, player);
        if (message->m_nType != DPMT_PENDAT)
            return;
        // One secondary colour for the whole session: the last pen record sets it.
        const COLORREF secondary = static_cast<DPM_PENDAT *>(message)->m_pen.m_crSecondary;
        g_pAppState->ForEachPlayer(TRUE,
                                   [secondary](CVPlayer *each) { each->m_pen.m_crSecondary = secondary; });
    }
    vstyle::RefreshColorBox();
}

void CVok3View::ReplayWith(DPM_MESSAGE *message, CVPlayer &record)
{
    if (const auto *font = dynamic_cast<const DPM_USERFONT *>(message))
        record.ApplyFont(*font);
    else if (auto *operation = dynamic_cast<DPM_DRAWOPERATION *>(message))
        operation->Draw(this, &record);
}

void CVok3View::ShowPicture(const QImage &picture)
{
    if (!m_dcCanvas)
        return;
    m_dcCanvas->FillSolidRect(QRect(0, 0, CanvasWidth(), CanvasHeight()), m_crCanvas);
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    const int width = std::min(source.width(), CanvasWidth());
    const int height = std::min(source.height(), CanvasHeight());
    for (int y = 0; y < height; ++y)
        std::memcpy(m_bmpCanvas.scanLine(y), source.constScanLine(y), static_cast<std::size_t>(width) * 4);
    m_dcCanvas->TakeDirtyRect();
    viewport()->update();
}
