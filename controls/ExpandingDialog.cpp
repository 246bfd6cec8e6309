/*
 * Switches a fixed-position dialog between its full size and the area reaching to a marker
 * control. Ids live as dynamic properties on the child widgets, and lookups scan the direct
 * children. The first show runs OnInitDialog, whose collapse records the size that expanding
 * restores. A click runs OnBeforeToggle, Expand, the focus move and OnAfterToggle, in that order.
 */
#include "controls/ExpandingDialog.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>

namespace
{
constexpr const char *kControlIdProperty = "vokControlId";
}

CExpandingDialog::CExpandingDialog(UINT templateId, QWidget *parent, UINT markerId, UINT toggleId,
                                   const QString &collapsedText, const QString &expandedText,
                                   BOOL canCollapse)
    : QDialog(parent), m_strCollapsedText(collapsedText), m_strExpandedText(expandedText),
      m_nMarkerId(markerId), m_nToggleId(toggleId), m_bCanCollapse(canCollapse), m_nTemplateId(templateId)
{
}

CExpandingDialog::~CExpandingDialog() = default;

void CExpandingDialog::SetControlId(QWidget *control, UINT id)
{
    if (!control)
        return;
    control->setProperty(kControlIdProperty, QVariant::fromValue(id));
    if (id != m_nToggleId)
        return;
    if (auto *button = qobject_cast<QAbstractButton *>(control))
        connect(button, &QAbstractButton::clicked, this, &CExpandingDialog::OnToggleClicked);
}

UINT CExpandingDialog::ControlId(const QWidget *control)
{
    if (!control)
        return 0;
    const QVariant id = control->property(kControlIdProperty);
    return id.isValid() ? id.toUInt() : 0;
}

// An unregistered child reads as id 0, so asking for 0 can return such a child. With duplicate ids
// the first child found wins.
QWidget *CExpandingDialog::GetDlgItem(UINT id) const
{
    const auto children = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (ControlId(child) == id)
            return child;
    }
    return nullptr;
}

void CExpandingDialog::setVisible(bool visible)
{
    // The first show is the moment the dialog's controls exist and its
    // window does not appear yet: the place for the one-time set-up.
    if (visible && !m_bInitialised) {
        // Set before the call, so a show made from inside an OnInitDialog override does not start
        // the set-up again.
        m_bInitialised = TRUE;
        OnInitDialog();
    }
    QDialog::setVisible(visible);
}

BOOL CExpandingDialog::OnInitDialog()
{
    Expand(FALSE);
    return TRUE;
}

BOOL CExpandingDialog::OnBeforeToggle(BOOL)
{
    return TRUE;
}

void CExpandingDialog::OnAfterToggle(BOOL) {}

void CExpandingDialog::Expand(BOOL bExpand)
{
    if (!bExpand == !m_bExpanded)
        return;
    auto *toggle = qobject_cast<QAbstractButton *>(GetDlgItem(m_nToggleId));
    QWidget *marker = GetDlgItem(m_nMarkerId);
    if (!toggle || !marker)
        return;

    // A control that merely touches the marker's area counts as inside it.
    const QRect markerRect = marker->geometry();
    const auto children = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        // A child window's geometry is in screen coordinates and cannot be compared with the
        // marker's.
        if (child->isWindow())
            continue;
        if (!child->geometry().intersects(markerRect))
            child->setEnabled(bExpand);
    }

    if (!bExpand) {
        if (!m_pFullSize) {
            m_pFullSize = size();
            marker->hide();
        }
        // The origin stays put, so the margin left of and above the marker remains visible: a
        // marker at (10, 10) sized 200 by 80 gives a 210 by 90 dialog.
        setFixedSize(markerRect.x() + markerRect.width(), markerRect.y() + markerRect.height());
        toggle->setText(m_strCollapsedText);
        m_bExpanded = FALSE;
        return;
    }

    // The size is known by now: m_bExpanded starts TRUE, so a collapse must have come before any
    // expansion.
    setFixedSize(*m_pFullSize);
    RepositionOnScreen();
    if (m_bCanCollapse)
        toggle->setText(m_strExpandedText);
    else
        toggle->setEnabled(false);
    m_bExpanded = TRUE;
}

void CExpandingDialog::RepositionOnScreen()
{
    if (!isVisible())
        return;
    QScreen *where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!where)
        return;
    const QRect available = where->availableGeometry();
    const QRect frame = frameGeometry();
    QPoint topLeft = frame.topLeft();
    // QRect::right() is left + width - 1, hence the + 1: with a right edge of 1919, a frame 400
    // wide moves to x = 1520.
    if (frame.right() > available.right())
        topLeft.setX(available.right() - frame.width() + 1);
    if (frame.bottom() > available.bottom())
        topLeft.setY(available.bottom() - frame.height() + 1);
    // Applied last, so that a frame larger than the screen keeps its top-left corner in view.
    topLeft.setX(std::max(topLeft.x(), available.left()));
    topLeft.setY(std::max(topLeft.y(), available.top()));
    if (topLeft != frame.topLeft())
        move(topLeft);
}

void CExpandingDialog::OnToggleClicked()
{
    if (!OnBeforeToggle(m_bExpanded))
        return;
    Expand(!m_bExpanded);

    // Focus goes on to the next control the tab key would reach.
    if (auto *toggle = GetDlgItem(m_nToggleId)) {
        // The focus chain is circular, so the walk ends back at the toggle. It runs after Expand
        // because that decides which controls are enabled.
        for (QWidget *next = toggle->nextInFocusChain(); next && next != toggle;
             next = next->nextInFocusChain()) {
            if (isAncestorOf(next) && next->isEnabled() && next->isVisible() &&
                (next->focusPolicy() & Qt::TabFocus)) {
                next->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    OnAfterToggle(m_bExpanded);
}
