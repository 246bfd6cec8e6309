#pragma once

// The chat bar: a docking bar that lists the chat lines, newest first, each
// with the sender's face icon and name, over a strip with one tab. Its
// context menu copies a line or opens the URL found in it. Lines are plain
// text; the list keeps the newest kMaxLines.

#include "platform/WinTypes.h"

#include <QDockWidget>
#include <QString>

class CChatHost;
class QMenu;
class QTabBar;
class QTreeWidget;

class CVChatView : public QDockWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxLines = 10000;
    static constexpr int kNameColumnWidth = 100;
    // The bar's first size when docked at the top or bottom.
    static constexpr int kDefaultHeight = 150;

    // `host` shows the bar's messages and reaches the clipboard and desktop.
    explicit CVChatView(CChatHost *host, QWidget *parent = nullptr);

    // A line at the top: the sender's name, the text and the sender's face
    // icon. Control characters show as blanks; the oldest line goes once
    // there are more than kMaxLines.
    void AddLine(const QString &name, const QString &text, int icon);
    // The text of the selected line; empty when none is selected.
    QString GetSelectedText() const;
    // The URL in `text`: from its scheme (the letters, digits, "+", "-" and
    // "." right before "://", or "mailto:") to the first blank, control
    // character or non-ASCII character. Empty when there is none.
    static QString ExtractUrl(const QString &text);
    // Whether `url` is one the desktop may be asked to open: http, https and
    // ftp with a host, mailto with an address.
    static bool IsOpenableUrl(const QString &url);

    // The context menu's commands: the selected line's text to the
    // clipboard, and the URL in it to the desktop.
    void OnCopyLine();
    void OnOpenUrl();
    // The context menu, or null when no line is selected.
    QMenu *BuildContextMenu();

    QTreeWidget *List() const { return m_list; }
    QTabBar *Tabs() const { return m_tabs; }
    int LineCount() const;
    QString LineName(int row) const;
    QString LineText(int row) const;

private:
    void OnContextMenu(const QPoint &at);

    CChatHost *m_host = nullptr;
    QTreeWidget *m_list = nullptr;
    QTabBar *m_tabs = nullptr;
};
