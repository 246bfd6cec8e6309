// The version check's probes, from the bottom up: the system, the display,
// the session service's network library, a socket of its own on loopback,
// datagrams and a connection over loopback, and the session service itself.
// Every probe releases what it made before it returns. The network probes
// use ports the system picks, never the session port, so a session (or a
// test) running on this machine cannot make them fail.

#include "dxcheck/DxVersion.h"

#include "netplay/EnetDirectPlay.h"

#include <enet/enet.h>

#include <QGuiApplication>

#include <sys/utsname.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>

namespace
{

using Clock = std::chrono::steady_clock;

// How long the loopback probes wait for what they sent.
constexpr auto kDatagramWait = std::chrono::milliseconds(1000);
constexpr auto kConnectWait = std::chrono::milliseconds(2000);

// ENet is started for the probe and stopped again when it returns.
class EnetScope
{
public:
    EnetScope() : m_started(enet_initialize() == 0) {}
    ~EnetScope()
    {
        if (m_started)
            enet_deinitialize();
    }
    EnetScope(const EnetScope &) = delete;
    EnetScope &operator=(const EnetScope &) = delete;
    bool Started() const { return m_started; }

private:
    bool m_started;
};

struct HostDeleter {
    void operator()(ENetHost *host) const { enet_host_destroy(host); }
};
using HostPtr = std::unique_ptr<ENetHost, HostDeleter>;

class Socket
{
public:
    Socket() : m_socket(enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM)) {}
    ~Socket()
    {
        if (Valid())
            enet_socket_destroy(m_socket);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    bool Valid() const { return m_socket != ENET_SOCKET_NULL; }
    ENetSocket Get() const { return m_socket; }

private:
    ENetSocket m_socket;
};

// 127.0.0.1 with the given port (0: one the system picks).
ENetAddress Loopback(enet_uint16 port = 0)
{
    ENetAddress address{};
    address.host = ENET_HOST_TO_NET_32(0x7F000001u);
    address.port = port;
    return address;
}

QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A socket bound to a free loopback port, and the address it got.
bool BindLoopback(const Socket &socket, ENetAddress *bound)
{
    const ENetAddress any = Loopback();
    return socket.Valid() && enet_socket_set_option(socket.Get(), ENET_SOCKOPT_NONBLOCK, 1) == 0 &&
           enet_socket_bind(socket.Get(), &any) == 0 && enet_socket_get_address(socket.Get(), bound) == 0;
}

HostPtr LoopbackHost()
{
    const ENetAddress address = Loopback();
    return HostPtr(enet_host_create(&address, 1, 1, 0, 0));
}

bool ProbeSystem(QString *why)
{
    utsname name{};
    if (uname(&name) != 0) {
        *why = SystemError();
        return false;
    }
    return true;
}

bool ProbeDisplay(QString *why)
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr) {
        *why = QStringLiteral("no graphical application");
        return false;
    }
    if (QGuiApplication::primaryScreen() == nullptr) {
        *why = QStringLiteral("no screen");
        return false;
    }
    return true;
}

// ENet starts, and the library loaded is the one the program was built
// against or a newer release of the same major version.
bool ProbeNetworkLibrary(QString *why)
{
    EnetScope enet;
    if (!enet.Started()) {
        *why = QStringLiteral("ENet does not start");
        return false;
    }
    const ENetVersion linked = enet_linked_version();
    if (ENET_VERSION_GET_MAJOR(linked) != ENET_VERSION_MAJOR || linked < ENET_VERSION) {
        *why = QStringLiteral("ENet %1.%2.%3 loaded, %4.%5.%6 or a newer 1.x needed")
                   .arg(ENET_VERSION_GET_MAJOR(linked))
                   .arg(ENET_VERSION_GET_MINOR(linked))
                   .arg(ENET_VERSION_GET_PATCH(linked))
                   .arg(ENET_VERSION_MAJOR)
                   .arg(ENET_VERSION_MINOR)
                   .arg(ENET_VERSION_PATCH);
        return false;
    }
    return true;
}

bool ProbeServiceHost(QString *why)
{
    EnetScope enet;
    if (!LoopbackHost()) {
        *why = QStringLiteral("no UDP socket on 127.0.0.1: %1").arg(SystemError());
        return false;
    }
    return true;
}

// A datagram from one loopback socket arrives at another.
bool ProbeDatagrams(QString *why)
{
    EnetScope enet;
    Socket sender;
    Socket receiver;
    ENetAddress senderAddress{};
    ENetAddress receiverAddress{};
    if (!BindLoopback(sender, &senderAddress) || !BindLoopback(receiver, &receiverAddress)) {
        *why = QStringLiteral("no UDP socket on 127.0.0.1: %1").arg(SystemError());
        return false;
    }
    char message[] = "version check";
    ENetBuffer out{};
    out.data = message;
    out.dataLength = sizeof message;
    if (enet_socket_send(sender.Get(), &receiverAddress, &out, 1) != static_cast<int>(sizeof message)) {
        *why = QStringLiteral("sending failed: %1").arg(SystemError());
        return false;
    }
    const auto deadline = Clock::now() + kDatagramWait;
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (enet_socket_wait(receiver.Get(), &condition, static_cast<enet_uint32>(left)) != 0)
            break;
        char received[sizeof message] = {};
        ENetBuffer in{};
        in.data = received;
        in.dataLength = sizeof received;
        ENetAddress from{};
        // Anything else that happens to arrive is passed over.
        if (enet_socket_receive(receiver.Get(), &from, &in, 1) == static_cast<int>(sizeof message) &&
            from.port == senderAddress.port && std::memcmp(received, message, sizeof message) == 0)
            return true;
    }
    *why = QStringLiteral("a datagram on 127.0.0.1 did not arrive");
    return false;
}

// A connection between two service hosts on loopback completes on both sides.
bool ProbeConnection(QString *why)
{
    EnetScope enet;
    HostPtr server = LoopbackHost();
    HostPtr client = LoopbackHost();
    ENetAddress serverAddress{};
    if (!server || !client || enet_socket_get_address(server->socket, &serverAddress) != 0) {
        *why = QStringLiteral("no UDP socket on 127.0.0.1: %1").arg(SystemError());
        return false;
    }
    if (enet_host_connect(client.get(), &serverAddress, 1, 0) == nullptr) {
        *why = QStringLiteral("no connection could be started");
        return false;
    }
    bool accepted = false;
    bool connected = false;
    const auto deadline = Clock::now() + kConnectWait;
    while (!(accepted && connected) && Clock::now() < deadline) {
        ENetEvent event;
        int served = 0;
        while ((served = enet_host_service(server.get(), &event, 0)) > 0)
            accepted = accepted || event.type == ENET_EVENT_TYPE_CONNECT;
        if (served < 0)
            break;
        while ((served = enet_host_service(client.get(), &event, 1)) > 0)
            connected = connected || event.type == ENET_EVENT_TYPE_CONNECT;
        if (served < 0)
            break;
    }
    if (!(accepted && connected)) {
        *why = QStringLiteral("a connection on 127.0.0.1 did not complete");
        return false;
    }
    return true;
}

// The service object the session engine works through starts (its thread
// and wake-up pipe) and stops again.
bool ProbeSessionService(QString *why)
{
    try {
        IDirectPlay4A *service = netplay::CreateEnetDirectPlay();
        if (service == nullptr) {
            *why = SystemError();
            return false;
        }
        service->Release();
        return true;
    } catch (const std::exception &error) {
        *why = QString::fromLocal8Bit(error.what());
        return false;
    }
}

} // namespace

std::vector<DxProbe> DefaultDxProbes()
{
    return {
        {0x100, "system version", ProbeSystem},
        {0x200, "display connection", ProbeDisplay},
        {0x300, "session service library", ProbeNetworkLibrary},
        {0x500, "service host on loopback", ProbeServiceHost},
        {0x600, "loopback datagrams", ProbeDatagrams},
        {0x601, "loopback connection", ProbeConnection},
        {0x700, "session service", ProbeSessionService},
    };
}
