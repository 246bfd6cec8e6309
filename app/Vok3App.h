#pragma once

// The application object: owns the application state and the main window,
// brings them up in order at start and takes them down at the end, and
// answers the commands that belong to the program as a whole (About, Help,
// clipboard text, this machine's address).

#include "platform/WinTypes.h"
#include "settings/AppState.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class CMainFrame;

class CVok3App
{
public:
    // The help page in the program's folder.
    static constexpr const char *kHelpPage = "Palvane3.html";

    CVok3App();
    ~CVok3App();
    CVok3App(const CVok3App &) = delete;
    CVok3App &operator=(const CVok3App &) = delete;

    // Settings, face icons, this machine's address, then the main window with
    // its start-up message. FALSE when the program cannot run. Empty
    // arguments: the settings file next to the program.
    BOOL InitInstance(const QString &moduleDir = {}, const QString &programName = {});
    // After the main window is gone: writes the settings file. Returns `code`.
    int ExitInstance(int code = 0);

    void OnAppAbout();
    // Opens the help page in the desktop's browser. When that cannot be done
    // the user is told where the page is, and the browser is not tried again
    // in this run.
    void OnHelp();
    // Puts `text` on the clipboard; FALSE for an empty text or when the
    // clipboard did not take it.
    static BOOL CopyTextToClipboard(const QString &text);
    // This machine's IP address from the host address library; empty when
    // the library or its function is missing.
    QString GetHostAddress() const;

    // Invite links ("palvane://ADDRESS:PORT") given on the command line, as
    // a desktop opens the program for a clicked link: the first argument
    // that is not an option is taken up once the program runs.
    void OfferInvite(const QStringList &arguments);
    // Reads `link` and, once the user agreed, joins the session it names. A
    // link that cannot be used is reported and nothing else happens.
    BOOL OpenInviteLink(const QString &link);

    CMainFrame *MainFrame() const { return m_pMainWnd.get(); }

    CVAppState m_state;
    // How the help page is opened (OpenInBrowser); replaceable so that a run
    // without a browser can be simulated. False when it cannot be opened.
    std::function<bool(const QUrl &)> m_openUrl;
    // Hands `url` to the desktop's opener. The opener may only find out
    // later that there is no browser: its failure then arrives as a call of
    // OnHelpFailed.
    static bool OpenInBrowser(const QUrl &url);
    // Tells the user where the help page is; the browser is not tried again.
    void OnHelpFailed(const QString &page);
    // How a problem the user must know about is shown (a message box);
    // replaceable so that tests can read what would be shown.
    std::function<void(const QString &)> m_report;

private:
    std::unique_ptr<CMainFrame> m_pMainWnd;
    BOOL m_bHelpFailed = FALSE;
};

extern CVok3App *g_pApp;
