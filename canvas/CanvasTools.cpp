// The mouse on the canvas: a press, the moves while the button is held and
// the release handed to the current tool (CanvasTool.h), the rubber band
// shown while dragging, the draw limiter and the canvas popup menu with its
// texts.

#include "canvas/Vok3View.h"

#include "canvas/CanvasSettings.h"
#include "canvas/TextDlg.h"
#include "controls/StyleCommands.h"
#include "platform/GdiCanvas.h"
#include "protocol/DrawMessages.h"
#include "protocol/PenData.h"
#include "protocol/Player.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

int g_nDrawLimitCount = 0;

namespace
{

UINT ToolOf(const CVPenData *pen)
{
    return pen ? pen->m_tool.GetValue() : ID_TOOL_NULL;
}

} // namespace

// ---------------------------------------------------------------------------
// Mouse events

void CVok3View::mousePressEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(point);
    else if (event->button() == Qt::RightButton)
        OnRButtonDown(point);
}

void CVok3View::mouseMoveEvent(QMouseEvent *event)
{
    OnCanvasMouseMove(event->position().toPoint());
}

void CVok3View::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(point);
    else if (event->button() == Qt::RightButton)
        OnRButtonUp(point);
}

void CVok3View::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double-click is not a press: it only ends a
    // polygon or opens the popup menu.
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        OnLButtonDblClk(point);
    else if (event->button() == Qt::RightButton)
        OnRButtonDblClk(point);
}

// ---------------------------------------------------------------------------
// Tool logic

void CVok3View::SetLocalLastPoint(QPoint point)
{
    ChangeLocalPlayer([point](CVPlayer &local) { local.m_ptLast = point; });
}

void CVok3View::ToggleLocalSwap()
{
    ChangeLocalPlayer([](CVPlayer &local) { local.m_pen.ToggleSecondary(); });
}

void CVok3View::SetLocalTool(UINT tool)
{
    EndPolygon();
    ChangeLocalPlayer([tool](CVPlayer &local) { local.m_pen.m_tool = tool; });
    emit toolStateChanged();
}

void CVok3View::OnRButtonDown(QPoint point)
{
    if (m_pLocalPen == nullptr)
        return;
    if (!m_bRightSwapped) {
        ToggleLocalSwap();
        m_bRightSwapped = TRUE;
    }
    OnLButtonDown(point);
}

void CVok3View::OnRButtonUp(QPoint point)
{
    OnLButtonUp(point);
    if (m_bRightSwapped && m_pLocalPen != nullptr) {
        ToggleLocalSwap();
        m_bRightSwapped = FALSE;
    }
}

CCanvasTool &CVok3View::Tool()
{
    const UINT id = ToolOf(m_pLocalPen);
    if (!m_tool || id != m_toolId) {
        m_tool = CCanvasTool::For(id, *this);
        m_toolId = id;
    }
    return *m_tool;
}

void CVok3View::OnLButtonDown(QPoint point)
{
    if (m_pLocalPlayer == nullptr)
        return;
    const QPoint p = ClientToCanvas(point);
    const QPoint previous = m_pLocalPlayer->m_ptLast;
    SetLocalLastPoint(p);
    m_ptAnchor = p;
    SetRubberBand(false, QPoint(), QPoint());
    Tool().Begin(p, previous);
    // While a button is held the toolkit keeps the mouse for the view. An
    // open polygon does not hold it between clicks: the view follows the
    // mouse anyway, and tool bars and menus must keep getting their clicks.
    m_bTracking = TRUE;
}

void CVok3View::OnCanvasMouseMove(QPoint point)
{
    if (!m_bTracking || m_pLocalPlayer == nullptr)
        return;
    const QPoint p = ClientToCanvas(point);
    if (g_nDrawLimitCount > 0)
        --g_nDrawLimitCount;
    else
        Tool().Move(p, m_pLocalPlayer->m_ptLast);
    m_ptAnchor = p;
}

void CVok3View::OnLButtonUp(QPoint point)
{
    if (!m_bTracking || m_pLocalPlayer == nullptr)
        return;
    const QPoint p = ClientToCanvas(point);
    if (!Tool().End(p, m_pLocalPlayer->m_ptLast))
        return; // the capture stays: the next click adds the next vertex
    m_bTracking = FALSE;
}

BOOL CVok3View::EndPolygon()
{
    if (!m_bPolygonOpen)
        return FALSE;
    SetRubberBand(false, QPoint(), QPoint());
    Tool().Cancel();
    m_bTracking = FALSE;
    m_bPolygonOpen = FALSE;
    return TRUE;
}

void CVok3View::OnLButtonDblClk(QPoint)
{
    EndPolygon();
}

void CVok3View::OnRButtonDblClk(QPoint point)
{
    if (EndPolygon()) {
        // Stands in for a press: the release that follows swaps back.
        if (m_pLocalPen != nullptr && !m_bRightSwapped) {
            ToggleLocalSwap();
            m_bRightSwapped = TRUE;
        }
        return;
    }
    m_ptPopup = point;
    std::unique_ptr<QMenu> menu = BuildCanvasMenu();
    // The command runs once the menu has closed, whichever submenu it came from.
    UINT chosen = 0;
    QList<QMenu *> menus = menu->findChildren<QMenu *>();
    menus.append(menu.get());
    for (QMenu *each : menus)
        connect(each, &QMenu::triggered, this,
                [&chosen](QAction *action) { chosen = action->data().toUInt(); });
    menu->exec(viewport()->mapToGlobal(point));
    menu.reset();
    if (chosen != 0)
        OnCommand(chosen);
}

void CVok3View::PickColor(QPoint canvasPoint)
{
    if (!CanvasDC() || m_pLocalPen == nullptr)
        return;
    const COLORREF color = CanvasDC()->GetPixel(canvasPoint.x(), canvasPoint.y());
    if (color == CLR_INVALID)
        return;
    vstyle::ChangeLocalPen([color](CVPenData &pen) { pen.lopnColor = color; });
    emit toolStateChanged();
    // Everyone else draws this participant's strokes with its pen record.
    vstyle::SendPenData(Engine());
    SetLocalTool(ID_TOOL_FREELINE);
}

// ---------------------------------------------------------------------------
// Rubber bands: drawn over the picture in the paint, never into it.

QRect CVok3View::RubberBandRect() const
{
    if (!m_bBandShown)
        return QRect();
    const int margin = m_bandWidth / 2 + 2;
    return QRect(m_bandFrom, m_bandTo).normalized().adjusted(-margin, -margin, margin, margin);
}

void CVok3View::SetRubberBand(bool shown, QPoint from, QPoint to)
{
    const QRect before = RubberBandRect();
    m_bBandShown = shown;
    m_bandFrom = from;
    m_bandTo = to;
    m_bandWidth = m_pLocalPen ? std::max(1, static_cast<int>(m_pLocalPen->lopnWidth.x)) : 1;
    UpdateCanvasRect(before);
    UpdateCanvasRect(RubberBandRect());
}

void CVok3View::DrawRubberBand(QPainter &painter, const QRect &clientClip)
{
    // The band inverts the picture beneath it (a white pen XORed onto the
    // canvas copy), drawn on a scratch copy of the part it covers.
    const QRect clipInCanvas(ClientToCanvas(clientClip.topLeft()), clientClip.size());
    const QRect area = RubberBandRect().intersected(clipInCanvas).intersected(Canvas().rect());
    if (area.isEmpty())
        return;
    QImage scratch = Canvas().copy(area);
    vgdi::GdiCanvas dc(&scratch);
    dc.SetROP2(R2_XORPEN);
    dc.SelectPen(vgdi::GdiPen(PS_SOLID, m_bandWidth, 0x00FFFFFF));
    dc.SelectBrush(vgdi::GdiNullBrush());
    Tool().Band(dc, m_bandFrom - area.topLeft(), m_bandTo - area.topLeft());
    painter.drawImage(CanvasToClient(area.topLeft()), scratch);
}

// ---------------------------------------------------------------------------
// The canvas popup menu and its texts

std::unique_ptr<QMenu> CVok3View::BuildCanvasMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    QMenu *strings = menu->addMenu(QStringLiteral("ｽﾄﾘﾝｸﾞ"));
    QAction *text = strings->addAction(QStringLiteral("文字列"));
    text->setData(ID_TEXT_TOOL);
    strings->addSeparator();
    m_stringMenu.AppendToMenu(strings);
    return menu;
}

void CVok3View::OnCommand(UINT id)
{
    if (id == ID_TEXT_TOOL)
        OnTextTool();
    else if (id >= ID_REMEMBERED_FIRST && id <= ID_REMEMBERED_LAST)
        OnRememberedString(id);
}

void CVok3View::OnTextTool()
{
    if (m_pLocalPlayer == nullptr)
        return;
    const QPoint screen = viewport()->mapToGlobal(m_ptPopup);
    CStringDlg dialog(screen.x(), screen.y(), QString::fromStdString(m_pLocalPlayer->GetFontFace()),
                      m_pLocalPlayer->m_nFontSize, this);
    const QPoint at = ClientToCanvas(m_ptPopup);
    if (dialog.DoModal() != QDialog::Accepted || dialog.m_strText.isEmpty())
        return;
    if (dialog.m_bRemember)
        m_stringMenu.Add(dialog.m_strText);
    if (dialog.m_bFontChanged) {
        DPM_USERFONT font;
        font.SetFont(dialog.m_strFace.toStdString(), dialog.m_nSize);
        ChangeLocalPlayer([&font](CVPlayer &local) { local.ApplyFont(font); });
        SendOperation(font);
    }
    DrawString(at, dialog.m_strText, m_pLocalPlayer, TRUE);
}

void CVok3View::OnRememberedString(UINT id)
{
    QString text;
    if (m_pLocalPlayer == nullptr || !m_stringMenu.GetString(static_cast<std::uint16_t>(id), text))
        return;
    DrawString(ClientToCanvas(m_ptPopup), text, m_pLocalPlayer, TRUE);
}
