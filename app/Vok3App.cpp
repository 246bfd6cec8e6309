#include "app/Vok3App.h"

#include "app/AboutDlg.h"
#include "app/HostAddress.h"
#include "app/MainFrame.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QScreen>

CVok3App *g_pApp = nullptr;

namespace
{

// The main window's first size: comfortable on a common screen, never larger
// than the screen it opens on.
QSize InitialFrameSize()
{
    QSize size(1024, 768);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    return size;
}

} // namespace

CVok3App::CVok3App() : m_openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    g_pAppState = &m_state;
    g_pApp = this;
}

CVok3App::~CVok3App()
{
    m_pMainWnd.reset();
    if (g_pApp == this)
        g_pApp = nullptr;
    if (g_pAppState == &m_state)
        g_pAppState = nullptr;
}

BOOL CVok3App::InitInstance(const QString &moduleDir, const QString &programName)
{
    if (moduleDir.isEmpty())
        m_state.Load();
    else
        m_state.Load(moduleDir, programName);
    m_state.LoadFaceIcons(m_state.m_strFaceFolder);
    m_state.m_strLocalIp = GetHostAddress();

    m_pMainWnd = std::make_unique<CMainFrame>();
    if (!m_pMainWnd->OnCreate()) {
        m_pMainWnd.reset();
        return FALSE;
    }
    m_pMainWnd->FindCanvasView();

    // The window is laid out and shown before the start-up message, so that
    // the message is centred in the canvas as the user sees it.
    // A placement restored from the last run stands as it was left.
    if (m_pMainWnd->m_bPlacementRestored) {
        m_pMainWnd->show();
    } else {
        m_pMainWnd->resize(InitialFrameSize());
        m_pMainWnd->showNormal();
    }
    if (!m_pMainWnd->CreateMessageWindow(m_state.m_strStartupMessage)) {
        m_pMainWnd.reset();
        return FALSE;
    }
    m_pMainWnd->update();
    return TRUE;
}

int CVok3App::ExitInstance(int code)
{
    // The window (and the session with it) goes before the settings are written.
    m_pMainWnd.reset();
    m_state.Save();
    return code;
}

void CVok3App::OnAppAbout()
{
    CAboutDlg dialog(m_pMainWnd.get());
    dialog.exec();
}

void CVok3App::OnHelp()
{
    if (m_bHelpFailed)
        return;
    const QString page = m_state.m_strModuleDir + QLatin1String(kHelpPage);
    if (!QFileInfo::exists(page) || !m_openUrl || !m_openUrl(QUrl::fromLocalFile(page)))
        m_bHelpFailed = TRUE;
}

BOOL CVok3App::CopyTextToClipboard(const QString &text)
{
    if (text.isEmpty())
        return FALSE;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
        return FALSE;
    clipboard->setText(text);
    return clipboard->text() == text;
}

QString CVok3App::GetHostAddress() const
{
    return LoadHostAddress(m_state.m_strModuleDir);
}
