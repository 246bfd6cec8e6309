// palvane-server: hosts one shared canvas with no window (see DedicatedHost.h).

#include "server/DedicatedHost.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
    // No window: the canvas document needs only the fonts canvas text is
    // drawn with.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    QString error;
    bool help = false;
    const auto options = ParseServerOptions(QGuiApplication::arguments().mid(1), error, help);
    if (!options) {
        std::fputs(qPrintable(help ? ServerUsage()
                                   : QStringLiteral("palvane-server: %1\n%2").arg(error, ServerUsage())),
                   help ? stdout : stderr);
        return help ? 0 : 2;
    }

    // SIGINT and SIGTERM end the event loop through a pipe: the host then
    // saves and closes as at any other end.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        std::perror("palvane-server");
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    QSocketNotifier stopNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &byte, 1);
        QGuiApplication::exit(0);
    });

    CDedicatedHost host(*options);
    if (!host.Start(error)) {
        std::fprintf(stderr, "palvane-server: %s\n", qPrintable(error));
        return 1;
    }
    const int code = QGuiApplication::exec();
    host.Stop();
    return code;
}
