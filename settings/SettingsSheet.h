#pragma once

// The settings sheet: a modal dialog with three pages (user, window, chat)
// and OK and Cancel. Each page starts from the current settings and records
// in change flags what the user changed; OK checks every page's input, lets
// every page store its values into g_pAppState, and the settings command then
// tells the rest of the program according to the flags (see the main frame's
// AfterSettings).

#include "platform/WinTypes.h"

#include <QDialog>
#include <QString>
#include <QWidget>

#include <functional>

class QTabWidget;
class CVUserPage;
class CVWndPage;
class CVChatPage;

// What a page's change flags mean.
enum SettingsChange : int {
    CHANGED_OTHER = 1,  // a setting that needs no follow-up
    CHANGED_NAME = 2,   // the user name
    CHANGED_WINDOW = 4, // draw tracker, title, window page
    CHANGED_HOST = 8,   // maximum users or closing the session
};

// The base of the pages: the change flags, the tool tips of the controls,
// and the steps the sheet runs on OK.
class CVPropertyPageEx : public QWidget
{
    Q_OBJECT

public:
    CVPropertyPageEx(UINT templateId, const QString &caption, QWidget *parent = nullptr);

    UINT TemplateId() const { return m_nTemplateId; }
    const QString &Caption() const { return m_strCaption; }

    // Checks the page's input; FALSE with the message to show, and the
    // control to put the focus on, when it cannot be taken.
    virtual BOOL Validate(QString &error, QWidget *&focus);
    // Stores the page's values into g_pAppState (OK only).
    virtual void OnApply() {}

    // The control with identifier `id` on this page, or null.
    template <typename T> T *Control(UINT id) const
    {
        return findChild<T *>(ControlName(id));
    }
    static QString ControlName(UINT id);
    // The tool tip of control `id`; empty when it has none.
    static QString ToolTipText(UINT id);

    int m_nChanged = 0;

protected:
    // Names `control` after `id` and gives it its tool tip, if it has one.
    template <typename T> T *Register(T *control, UINT id)
    {
        control->setObjectName(ControlName(id));
        const QString tip = ToolTipText(id);
        if (!tip.isEmpty())
            control->setToolTip(tip);
        return control;
    }

private:
    UINT m_nTemplateId;
    QString m_strCaption;
};

class CVPropertySheet : public QDialog
{
    Q_OBJECT

public:
    CVPropertySheet(const QString &caption, QWidget *parent = nullptr, int firstPage = 0);
    ~CVPropertySheet() override;

    // The change flags of the three pages together.
    int GetChangedFlags() const;

    // OK: every page's input is checked (a page that fails is shown with its
    // message and the sheet stays open), then every page stores its values.
    void accept() override;

    CVUserPage *m_userPage = nullptr;
    CVWndPage *m_wndPage = nullptr;
    CVChatPage *m_chatPage = nullptr;
    QTabWidget *m_tabs = nullptr;

    // Shows a page's input error; tests answer it in its place.
    std::function<void(const QString &text)> m_warn;
};
