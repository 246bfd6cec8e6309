#include "app/Vok3App.h"

#include "app/AboutDlg.h"
#include "app/HostAddress.h"
#include "app/MainFrame.h"
#include "session/InviteLink.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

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

CVok3App::CVok3App()
    : m_openUrl(&CVok3App::OpenInBrowser),
      m_report([this](const QString &text) {
          // Plain text: what is reported may quote a file name or a link.
          QMessageBox box(QMessageBox::Warning, QStringLiteral("Palvane"), text, QMessageBox::Ok, m_pMainWnd.get());
          box.setTextFormat(Qt::PlainText);
          box.exec();
      })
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
    // the message is centred in the canvas as the user sees it. A size the
    // saved bar state brought back stays.
    if (m_pMainWnd->PlacementRestored()) {
        m_pMainWnd->show();
    } else {
        m_pMainWnd->resize(InitialFrameSize());
        m_pMainWnd->showNormal();
    }
    m_pMainWnd->PlaceColorBox();
    if (!m_pMainWnd->CreateMessageWindow(m_state.m_strStartupMessage)) {
        m_pMainWnd.reset();
        return FALSE;
    }
    m_pMainWnd->update();
    if (!m_state.SettingsProblems().isEmpty() && m_report)
        m_report(m_state.SettingsProblems().join(QLatin1Char('\n')));
    return TRUE;
}

int CVok3App::ExitInstance(int code)
{
    // The window (and the session with it) goes before the settings are written.
    m_pMainWnd.reset();
    if (!m_state.Save() && m_report)
        m_report(QStringLiteral("The settings could not be written to %1: the changes of this run are lost.")
                     .arg(m_state.IniPath()));
    return code;
}

void CVok3App::OnAppAbout()
{
    CAboutDlg dialog(m_pMainWnd.get());
    dialog.exec();
}

void CVok3App::OnHelp()
{
    const QString page = m_state.m_strModuleDir + QLatin1String(kHelpPage);
    if (!QFileInfo::exists(page)) {
        if (m_report)
            m_report(QStringLiteral("The help page %1 is missing.").arg(page));
        return;
    }
    if (!m_bHelpFailed && m_openUrl && m_openUrl(QUrl::fromLocalFile(page)))
        return;
    OnHelpFailed(page);
}

void CVok3App::OnHelpFailed(const QString &page)
{
    m_bHelpFailed = TRUE;
    if (m_report)
        m_report(QStringLiteral("No browser could show the help page. Open this file in a browser:\n%1").arg(page));
}

bool CVok3App::OpenInBrowser(const QUrl &url)
{
    // The desktop's opener starts and only then looks for a browser: without
    // one it ends with an error, which the toolkit's own call never sees.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return QDesktopServices::openUrl(url);
    auto *process = new QProcess;
    const QString page = url.toLocalFile();
    const auto failed = [page] {
        if (g_pApp != nullptr)
            g_pApp->OnHelpFailed(page);
    };
    QObject::connect(process, &QProcess::finished, process, [process, failed](int code, QProcess::ExitStatus status) {
        if (code != 0 || status != QProcess::NormalExit)
            failed();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            failed();
            process->deleteLater();
        }
    });
    // What the opener (or a browser it runs) prints is not ours to show.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(opener, {url.toString()});
    return true;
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

void CVok3App::OfferInvite(const QStringList &arguments)
{
    for (const QString &argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1Char('-')))
            continue;
        // Once the window is up and the program waits for the user.
        QTimer::singleShot(0, m_pMainWnd.get(), [this, argument] { OpenInviteLink(argument); });
        return;
    }
}

BOOL CVok3App::OpenInviteLink(const QString &link)
{
    InviteTarget target;
    QString error;
    if (!ParseInviteLink(link, target, error)) {
        constexpr int kShown = 100;
        const QString shown = link.size() > kShown ? link.left(kShown) + QStringLiteral("...") : link;
        if (m_report)
            m_report(QStringLiteral("This invite link cannot be used:\n%1\n\n%2").arg(shown, error));
        return FALSE;
    }
    return m_pMainWnd != nullptr && m_pMainWnd->JoinInvite(target);
}

QString CVok3App::GetHostAddress() const
{
    return LoadHostAddress(m_state.m_strModuleDir);
}
