#pragma once

// A dialog that shows either its whole layout or only the part inside a
// marker control. A toggle button inside that part switches between the two.
// While collapsed, every control outside the marker is disabled so that the
// keyboard cannot reach what is hidden.
//
// Derived dialogs place their controls at fixed positions (no layout), the
// way a dialog template does, give the dialog its full size, and register
// the marker and the toggle button with SetControlId before the dialog is
// first shown. The dialog starts collapsed: the first show runs
// OnInitDialog, which collapses it.

#include "platform/WinTypes.h"

#include <QDialog>
#include <QString>

#include <optional>

class QAbstractButton;

class CExpandingDialog : public QDialog
{
    Q_OBJECT

public:
    CExpandingDialog(UINT templateId, QWidget *parent, UINT markerId, UINT toggleId,
                     const QString &collapsedText, const QString &expandedText, BOOL canCollapse);
    ~CExpandingDialog() override;

    // Switches to the given state; nothing happens when already in it or when
    // the marker or the toggle button does not exist.
    void Expand(BOOL bExpand);
    BOOL IsExpanded() const { return m_bExpanded; }

    // Controls are found by their numeric id, as in a dialog template.
    // Registering the toggle button connects it to the switch, so the
    // dialog's own switch runs before any handler a derived dialog connects
    // to the button afterwards.
    void SetControlId(QWidget *control, UINT id);
    QWidget *GetDlgItem(UINT id) const;
    static UINT ControlId(const QWidget *control);

    UINT GetTemplateId() const { return m_nTemplateId; }

    // The size of the whole layout, known from the first collapse on.
    std::optional<QSize> FullSize() const { return m_pFullSize; }

    void setVisible(bool visible) override;

protected:
    // Runs once, right before the dialog is first shown: collapses it.
    virtual BOOL OnInitDialog();
    // Asked before a toggle with the current state; FALSE cancels it.
    virtual BOOL OnBeforeToggle(BOOL bExpanded);
    // Told after a toggle with the new state.
    virtual void OnAfterToggle(BOOL bExpanded);

private:
    void OnToggleClicked();
    // Keeps the whole window on its screen after it grew.
    void RepositionOnScreen();

    QString m_strCollapsedText;
    QString m_strExpandedText;
    UINT m_nMarkerId;
    UINT m_nToggleId;
    BOOL m_bCanCollapse;
    std::optional<QSize> m_pFullSize; // taken on the first collapse
    BOOL m_bExpanded = TRUE;          // the layout starts at its full size

    UINT m_nTemplateId;
    BOOL m_bInitialised = FALSE;
};
