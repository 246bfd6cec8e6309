#pragma once

// What the chat bar and the typed commands need of the window that holds
// them: its message window, the clipboard and the desktop, and the window's
// own place and size. The main window provides it; tests put a recorder in
// its place.

#include "platform/WinTypes.h"

#include <QString>
#include <QUrl>

class CChatHost
{
public:
    virtual ~CChatHost() = default;

    // A short text in the message window; (-1, -1) centres it on the canvas.
    // keepFormat FALSE centres the lines of the text.
    virtual void ShowMessage(const QString &text, int x = -1, int y = -1, BOOL keepFormat = FALSE) = 0;
    // Plain text to the clipboard; FALSE when it was not taken.
    virtual BOOL CopyText(const QString &text) = 0;
    // Hands a URL to the desktop; FALSE when nothing could open it.
    virtual BOOL OpenUrl(const QUrl &url) = 0;
    // The main window's top-left corner to (x, y) on the screen, keeping its size.
    virtual void MoveFrame(int x, int y) = 0;
    // The main window's size, keeping its place.
    virtual void ResizeFrame(int cx, int cy) = 0;
    // Glides the mouse cursor to (x, y) on the screen.
    virtual void GlideCursor(int x, int y) = 0;
    // Asks the main window to close, as its close button would, once the
    // current command has ended.
    virtual void RequestClose() = 0;
};
