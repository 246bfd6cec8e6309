#include "controls/ToolBar.h"

#include "platform/Dib.h"
#include "platform/PatternSet.h"
#include "protocol/PenData.h"
#include "resources/Resource.h"
#include "resources/StringTable.h"
#include "settings/AppState.h"

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QIcon>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>

namespace
{

constexpr QSize kImageSize(16, 16);
// The opened list reaches this far below the top of the list's field.
constexpr int kDropHeight = 100;

// The buttons after the list, in order; 0 is a separator.
constexpr UINT kButtons[] = {0, ID_ERASE, ID_FILL, 0, ID_PEN, ID_BRUSH, ID_MASK};

// The picture every named style shows: three short lines, solid, dashed
// and dotted.
QPixmap NamedStylePicture()
{
    QPixmap picture(kImageSize);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    const Qt::PenStyle styles[3] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine};
    for (int i = 0; i < 3; ++i) {
        QPen pen(Qt::black, 1, styles[i]);
        painter.setPen(pen);
        painter.drawLine(1, 3 + 5 * i, 14, 3 + 5 * i);
    }
    return picture;
}

} // namespace

const QStringList &CVToolBar::LineStyleNames()
{
    static const QStringList names = {"SOLID", "DASH", "DOT", "DASHDOT", "DASHDOTDOT"};
    return names;
}

const QStringList &CVToolBar::FillStyleNames()
{
    static const QStringList names = {"SOLID",     "HORIZONTAL", "VERTICAL", "FDIAGONAL",
                                      "BDIAGONAL", "CROSS",      "DIAGCROSS"};
    return names;
}

QString CVToolBar::PatternEntryText(int pattern)
{
    return QStringLiteral("ﾊﾟﾀｰﾝ %1").arg(pattern);
}

CVToolBar::CVToolBar(QWidget *parent) : QToolBar(parent) {}

CVToolBar::~CVToolBar() = default;

BOOL CVToolBar::CreateBar(QMainWindow *parent, UINT id, int comboWidth,
                          const std::function<QAction *(UINT)> &commandAction)
{
    if (m_styleCombo || comboWidth <= 0)
        return FALSE;
    if (parent && parentWidget() != parent)
        setParent(parent);
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ToolBar%1").arg(id));
    setMovable(true);
    setFloatable(true);
    setAllowedAreas(Qt::AllToolBarAreas);
    setIconSize(kImageSize);
    setToolButtonStyle(Qt::ToolButtonIconOnly);

    m_styleCombo = new QComboBox(this);
    m_styleCombo->setObjectName(QStringLiteral("StyleList%1").arg(ID_PENSTYLE_LIST));
    m_styleCombo->setEditable(false);
    m_styleCombo->setFixedWidth(comboWidth);
    m_styleCombo->setIconSize(kImageSize);
    m_styleCombo->setToolTip(QStringLiteral("ﾂｰﾙｽﾀｲﾙ"));

    // 10 points at the screen's resolution, as a pixel height, so the list
    // keeps its size whatever font the desktop uses.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchX() : 96.0;
    m_comboFont = QFont();
    m_comboFont.setPixelSize(std::max(1, int(10.0 * dpi / 72.0 + 0.5)));
    m_comboFont.setWeight(QFont::Normal);
    m_comboFont.setStyleHint(QFont::SansSerif);
    m_styleCombo->setFont(m_comboFont);

    // The opened list is as tall as the drop height allows, at least one entry.
    const int rowHeight = std::max(kImageSize.height(), QFontMetrics(m_comboFont).height());
    m_styleCombo->setMaxVisibleItems(
        std::max(1, (kDropHeight - m_styleCombo->sizeHint().height()) / rowHeight));

    addWidget(m_styleCombo);
    for (UINT button : kButtons) {
        if (button == 0) {
            addSeparator();
            continue;
        }
        QAction *action = commandAction ? commandAction(button) : nullptr;
        if (!action)
            action = MakeOwnAction(button);
        addAction(action);
        m_commandActions[button] = action;
    }

    connect(m_styleCombo, &QComboBox::activated, this, &CVToolBar::OnStyleSelChange);
    adjustSize();
    return TRUE;
}

QAction *CVToolBar::MakeOwnAction(UINT id)
{
    auto *action = new QAction(ResIcon(id), ResToolTip(id), this);
    action->setData(id);
    action->setStatusTip(ResStatusText(id));
    action->setToolTip(ResToolTip(id));
    action->setCheckable(id == ID_PEN || id == ID_BRUSH || id == ID_MASK);
    return action;
}

QAction *CVToolBar::CommandAction(UINT id) const
{
    const auto found = m_commandActions.find(id);
    return found == m_commandActions.end() ? nullptr : found->second;
}

void CVToolBar::ShowPatterns(const CPatternSet *patterns)
{
    m_styleImages.clear();
    m_nPatternCount = 0;
    for (int n = 0; patterns != nullptr && n < patterns->Count(); ++n) {
        // White is the picture's see-through colour; the stored pattern
        // keeps its white, since the picture is made from a copy.
        QPixmap picture = QPixmap::fromImage(patterns->Get(n)->Image());
        picture.setMask(picture.createMaskFromColor(Qt::white));
        m_styleImages.append(picture);
        ++m_nPatternCount;
    }
    m_styleImages.append(NamedStylePicture());
    m_nStyleImage = int(m_styleImages.size()) - 1;
}

void CVToolBar::AddEntry(const QString &text, int value, int image)
{
    if (m_styleCombo->findText(text, Qt::MatchExactly) != -1)
        return;
    if (image >= 0 && image < m_styleImages.size())
        m_styleCombo->addItem(QIcon(m_styleImages[image]), text, value);
    else
        m_styleCombo->addItem(text, value);
}

void CVToolBar::FillStyles(const CVPenData &pen)
{
    if (!m_styleCombo)
        return;
    const QSignalBlocker quiet(m_styleCombo);
    m_styleCombo->clear();

    const QStringList &names = pen.m_bPenMode ? LineStyleNames() : FillStyleNames();
    for (int i = 0; i < names.size(); ++i) {
        if (!names[i].isEmpty())
            AddEntry(names[i], i, m_nStyleImage);
    }

    int position = 0;
    if (pen.m_bPenMode) {
        // The newest pattern first, right after the line styles.
        for (int n = m_nPatternCount - 1; n >= 0; --n)
            AddEntry(PatternEntryText(n), int(kPatternStyleBase) + n, n);
        // Only a line style is a list position: a pattern pen selects nothing.
        position = pen.lopnStyle < UINT(LineStyleNames().size()) ? int(pen.lopnStyle) : -1;
    } else if (pen.m_nBrushStyle == BS_HATCHED) {
        position = pen.m_nHatch + 1;
    }
    if (position < 0 || position >= m_styleCombo->count())
        position = -1;
    m_styleCombo->setCurrentIndex(position);
}

int CVToolBar::GetSelectedValue() const
{
    if (!m_styleCombo || m_styleCombo->currentIndex() < 0)
        return -2;
    return m_styleCombo->currentData().toInt();
}

void CVToolBar::OnStyleSelChange()
{
    // Posted, not called: the list finishes its own handling first.
    QMetaObject::invokeMethod(this, &CVToolBar::styleCommand, Qt::QueuedConnection);
}
