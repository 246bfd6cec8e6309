// A joiner's link to the host goes down for a while (a udp_relay between
// them drops every datagram), while the host goes on drawing: the time from
// the moment the link is back until the joiner's canvas is the host's again,
// nobody catching up and both seeing each other. Two real participants
// (catchup_peer processes) on loopback.
//
//   build/bench/bench_drop [seconds down=5] [keep-alive ms=8000 (the program's)]
//
// Within the keep-alive nothing is lost and the link only resumes; past it
// the joiner joins again and takes the picture in as a newcomer. Not a test:
// run by hand.

#include "catchup/peer/PeerProcess.h"
#include "relay/core/RelayProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication qapp(argc, argv);
    const int downSeconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int keepAliveMs = argc > 2 ? std::atoi(argv[2]) : 8000;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PALVANE_PEER_TIMEOUT_MS"), QString::number(keepAliveMs));
    const std::string host = "127.8.0.1:47796";
    const std::string relayAt = "127.8.0.2:47796";
    PeerProcess hostPeer(QStringLiteral("host"), host, "", environment);
    RelayProcess relay(relayAt, host, {});
    PeerProcess joiner(QStringLiteral("joiner"), relayAt, "127.8.0.3", environment);
    if (!hostPeer.Started() || !relay.Started() || !joiner.Started() ||
        hostPeer.Ask("host", "open").rfind("open ", 0) != 0 ||
        joiner.Ask("join", "open", 30000).rfind("open ", 0) != 0 ||
        joiner.Expect("caught", 30000).rfind("caught ", 0) != 0) {
        std::fprintf(stderr, "the session did not open\n");
        return 1;
    }
    hostPeer.Ask("mix 100 1 5", "drawn", 60000);
    joiner.Ask("mix 100 2 5", "drawn", 60000);

    relay.Ask("block both", "ok");
    QElapsedTimer down;
    down.start();
    // Both draw while the link is down.
    hostPeer.Send("mix 100 3 20");
    joiner.Send("mix 100 4 20");
    hostPeer.Expect("drawn", 60000);
    joiner.Expect("drawn", 60000);
    while (down.elapsed() < downSeconds * 1000)
        QThread::msleep(10);
    const bool reconnecting = joiner.Ask("status", "status").rfind("status Reconnecting...", 0) == 0;
    relay.Ask("unblock", "ok");
    QElapsedTimer back;
    back.start();
    bool alike = false;
    while (!alike && back.elapsed() < 60000) {
        const StateLine h = ParseState(hostPeer.Ask("state", "state"));
        const StateLine j = ParseState(joiner.Ask("state", "state"));
        alike = !j.catching && j.hash == h.hash && j.players == 1 && h.players == 1;
        if (!alike)
            QThread::msleep(20);
    }
    std::printf("link down %d s, keep-alive %d ms: %s; %s %lld ms after the link was back\n", downSeconds,
                keepAliveMs, reconnecting ? "the joiner was reconnecting" : "the joiner kept its session",
                alike ? "canvases alike" : "still different", static_cast<long long>(back.elapsed()));
    joiner.Farewell();
    hostPeer.Farewell();
    return alike ? 0 : 1;
}
