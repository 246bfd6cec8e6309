// The edit menu: undo and redo of the local participant's own steps.

#include "app/MainFrame.h"

#include "canvas/Vok3View.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

// Keeps both actions in m_undoAction and m_redoAction, which UpdateUndoActions needs before it can
// do anything.
QMenu *CMainFrame::CreateEditMenu()
{
    QMenu *edit = menuBar()->addMenu(QStringLiteral("編集(&E)"));
    m_undoAction = edit->addAction(QStringLiteral("元に戻す"));
    m_undoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    m_undoAction->setStatusTip(QStringLiteral("Take your last step off every canvas."));
    connect(m_undoAction, &QAction::triggered, this, [this] {
        // The view is tested when the action fires, not when the menu is built, so the menu may
        // exist while there is no view.
        if (m_pView != nullptr)
            m_pView->Undo();
        UpdateUndoActions();
    });
    m_redoAction = edit->addAction(QStringLiteral("やり直し"));
    m_redoAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    m_redoAction->setStatusTip(QStringLiteral("Put back the step you took back last."));
    connect(m_redoAction, &QAction::triggered, this, [this] {
        if (m_pView != nullptr)
            m_pView->Redo();
        UpdateUndoActions();
    });
    // The shortcuts work wherever the focus is in the window, chat aside.
    for (QAction *action : {m_undoAction, m_redoAction})
        action->setShortcutContext(Qt::WindowShortcut);
    UpdateUndoActions();
    return edit;
}

void CMainFrame::UpdateUndoActions()
{
    if (m_undoAction == nullptr || m_redoAction == nullptr)
        return;
    // A disabled QAction ignores its shortcut too. The state is a snapshot: whatever else changes
    // the view's history has to call this again.
    m_undoAction->setEnabled(m_pView != nullptr && m_pView->CanUndo());
    m_redoAction->setEnabled(m_pView != nullptr && m_pView->CanRedo());
}
