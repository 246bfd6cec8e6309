#include "canvas/TipWnd.h"

#include "platform/GdiCanvas.h"

#include <QFontMetrics>
#include <QStringList>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>

std::atomic<long> g_nTipWndCount{0};

namespace
{
// The box's edge and margin around the text, in pixels.
constexpr int kEdge = 2;
// Wide and tall enough that only the text's own line breaks break lines.
constexpr int kLayoutLimit = 1 << 20;
constexpr int kMaxAutoHideSecs = 24 * 60 * 60;
} // namespace

CVTipWnd::CVTipWnd(QWidget *parent) : QWidget(parent)
{
    m_nTimerId = static_cast<UINT>(++g_nTipWndCount + 100);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

CVTipWnd::~CVTipWnd()
{
    StopTimer();
    --g_nTipWndCount;
}

bool CVTipWnd::Create(const QString &windowName, QWidget *parent)
{
    setObjectName(windowName);
    if (parent != parentWidget())
        setParent(parent);
    setGeometry(0, 0, 0, 0);
    hide();
    return true;
}

void CVTipWnd::SetTextFont(int points, const QString &face)
{
    // A face this machine lacks resolves to the nearest installed one; only
    // a request that cannot name a font at all falls back to the default.
    if (points > 0 && !face.isEmpty())
        m_font = QFont(face, points);
    else
        m_font = QFont(QStringLiteral("FixedSys"), 12);
    setFont(m_font);
    QSize size;
    CalcSize(size, TRUE);
    update();
}

void CVTipWnd::SetAutoHide(int seconds)
{
    m_nAutoHideSecs = seconds;
    if (seconds < 1) {
        m_nAutoHideSecs = 0;
        StopTimer();
        return;
    }
    if (m_nTimer != 0)
        StopTimer();
    StartTimer();
}

UINT CVTipWnd::StartTimer()
{
    if (m_nTimer == 0 && m_nAutoHideSecs != 0) {
        // Milliseconds in an int: a day at the most, whatever was asked.
        m_qtTimer = startTimer(std::min(m_nAutoHideSecs, kMaxAutoHideSecs) * 1000);
        if (m_qtTimer != 0)
            m_nTimer = m_nTimerId;
    }
    return m_nTimer;
}

UINT CVTipWnd::StopTimer()
{
    if (m_nTimer != 0) {
        killTimer(m_qtTimer);
        m_qtTimer = 0;
        m_nTimer = 0;
    }
    return 0;
}

void CVTipWnd::Show(BOOL show)
{
    if (m_nAutoHideSecs == 0)
        return;
    if (show && !m_bShownSinceTick)
        m_bShownSinceTick = TRUE;
    if (show) {
        if (isHidden()) {
            QWidget::show();
            raise();
        }
    } else if (!isHidden()) {
        hide();
    }
}

void CVTipWnd::timerEvent(QTimerEvent *event)
{
    if (m_qtTimer != 0 && event->timerId() == m_qtTimer)
        OnTimer(m_nTimer);
    else
        QWidget::timerEvent(event);
}

void CVTipWnd::OnTimer(UINT id)
{
    if (id == 0 || id != m_nTimer)
        return;
    if (!m_bShownSinceTick && !m_bPinned)
        Show(FALSE);
    else
        m_bShownSinceTick = FALSE;
}

void CVTipWnd::SetText(const QString &text, UINT format)
{
    if (format != TIP_KEEP_FORMAT && format != m_nFormat) {
        m_nFormat = format;
        update();
    }
    if (text == m_strText)
        return;
    const BOOL wasVisible = IsVisible();
    Show(FALSE);
    m_strText = text;
    Show(wasVisible);
    QSize size;
    CalcSize(size, TRUE);
    update();
}

void CVTipWnd::SetTextColor(COLORREF color)
{
    if (color == m_crText)
        return;
    m_crText = color;
    update();
}

void CVTipWnd::SetBkColor(COLORREF color)
{
    if (color == m_crBack)
        return;
    m_crBack = color;
    update();
}

void CVTipWnd::MoveTo(int x, int y)
{
    if (pos() != QPoint(x, y))
        move(x, y);
}

QSize CVTipWnd::GetTipSize() const
{
    QSize size;
    const_cast<CVTipWnd *>(this)->CalcSize(size, FALSE);
    return size;
}

int CVTipWnd::TextFlags() const
{
    int flags = 0;
    if (m_nFormat & DT_CENTER)
        flags |= Qt::AlignHCenter;
    else if (m_nFormat & DT_RIGHT)
        flags |= Qt::AlignRight;
    else
        flags |= Qt::AlignLeft;
    if (m_nFormat & DT_VCENTER)
        flags |= Qt::AlignVCenter;
    else if (m_nFormat & DT_BOTTOM)
        flags |= Qt::AlignBottom;
    else
        flags |= Qt::AlignTop;
    if (m_nFormat & DT_WORDBREAK)
        flags |= Qt::TextWordWrap;
    if (m_nFormat & DT_EXPANDTABS)
        flags |= Qt::TextExpandTabs;
    if (m_nFormat & DT_SINGLELINE)
        flags |= Qt::TextSingleLine;
    if (m_nFormat & DT_NOCLIP)
        flags |= Qt::TextDontClip;
    return flags;
}

void CVTipWnd::CalcSize(QSize &size, BOOL resize)
{
    // Lines up to the first empty one count.
    QStringList lines;
    for (const QString &line : m_strText.split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            break;
        lines << line;
    }
    if (lines.isEmpty()) {
        size = QSize(kEdge * 2, kEdge * 2 - 1);
    } else {
        // Measured with the very layout DrawTip draws with (same font, same
        // device, same flags), so the text area holds the text exactly as it
        // is drawn: no line is folded by word breaking, none cut off.
        // Glyphs that reach past their advance (italic and script faces)
        // get room on the side they reach out of.
        const QFontMetrics metrics(m_font, this);
        const QRect laid = metrics.boundingRect(QRect(0, 0, kLayoutLimit, kLayoutLimit), TextFlags(),
                                                lines.join(QLatin1Char('\n')));
        int overhang = 0;
        for (const QString &line : lines)
            overhang = std::max(overhang, std::max(0, -metrics.leftBearing(line.front())) +
                                              std::max(0, -metrics.rightBearing(line.back())));
        size = QSize(laid.width() + overhang + kEdge * 2, laid.height() + kEdge * 2);
    }
    if (resize && this->size() != size)
        QWidget::resize(size);
}

void CVTipWnd::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    DrawTip(&painter);
}

void CVTipWnd::DrawTip(QPainter *dc)
{
    if (m_nAutoHideSecs == 0 || dc == nullptr || !dc->isActive())
        return;
    QSize size;
    CalcSize(size, TRUE);
    dc->save();
    dc->setFont(m_font);
    const QRect box(0, 0, width(), height());
    const QRect textArea = box.adjusted(kEdge, kEdge, -kEdge, -kEdge);
    dc->fillRect(box, vgdi::ColorFromColorref(m_crBack));
    dc->setPen(Qt::white);
    dc->drawLine(box.left(), box.top(), box.right() - 1, box.top());
    dc->drawLine(box.left(), box.top(), box.left(), box.bottom() - 1);
    dc->setPen(Qt::black);
    dc->drawLine(box.left(), box.bottom(), box.right(), box.bottom());
    dc->drawLine(box.right(), box.top(), box.right(), box.bottom());

    dc->setPen(vgdi::ColorFromColorref(m_crText));
    dc->drawText(textArea, TextFlags(), m_strText);
    dc->restore();
}
