// udp_relay: the relay as a program of its own, for tests that put a bad
// network between separate processes.
//
//   udp_relay --listen <a.b.c.d:port> --to <a.b.c.d:port> [--loss <%>] [--delay <ms>]
//             [--jitter <ms>] [--dup <%>] [--reorder <%>] [--seed <n>] [--max-seconds <s>]
//             [--rate <kbit/s>] [--queue <bytes>]
//
// --rate caps each client's link, each way, behind a queue of --queue bytes
// (256 KiB unless told, as a home router's) that drops what does not fit.
//
// Prints "ready" once it listens. Lines on its standard input take the link
// down and up again: "block both", "block host" (toward the host only),
// "block clients" (toward the clients only) and "unblock", each answered
// "ok". Ends at the end of its standard input, on
// SIGTERM or SIGINT, and after --max-seconds (600 unless told) in any case,
// so a relay its test forgot never outlives it for long. On the way out it
// prints one line of what it did to standard error.

#include "relay/core/UdpRelay.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

namespace
{

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

int Usage(const char *why)
{
    std::fprintf(stderr,
                 "udp_relay: %s\nusage: udp_relay --listen <a.b.c.d:port> --to <a.b.c.d:port> [--loss <%%>] "
                 "[--delay <ms>] [--jitter <ms>] [--dup <%%>] [--reorder <%%>] [--seed <n>] [--max-seconds <s>] [--rate <kbit/s>] [--queue <bytes>]\n",
                 why);
    return 2;
}

bool Number(const char *text, double &out)
{
    char *end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::optional<sockaddr_in> listen, to;
    udprelay::Faults faults;
    double maxSeconds = 600;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return Usage(("no value for " + option).c_str());
        const char *value = argv[++i];
        double number = 0;
        if (option == "--listen") {
            listen = udprelay::ParseEndpoint(value);
        } else if (option == "--to") {
            to = udprelay::ParseEndpoint(value);
        } else if (!Number(value, number)) {
            return Usage(("not a number: " + option + " " + value).c_str());
        } else if (option == "--loss") {
            faults.lossPercent = number;
        } else if (option == "--delay") {
            faults.delayMs = static_cast<int>(number);
        } else if (option == "--jitter") {
            faults.jitterMs = static_cast<int>(number);
        } else if (option == "--dup") {
            faults.dupPercent = number;
        } else if (option == "--reorder") {
            faults.reorderPercent = number;
        } else if (option == "--seed") {
            faults.seed = static_cast<std::uint32_t>(number);
        } else if (option == "--rate") {
            faults.rateKbit = number;
        } else if (option == "--queue") {
            faults.queueBytes = static_cast<std::size_t>(number);
        } else if (option == "--max-seconds") {
            maxSeconds = number;
        } else {
            return Usage(("unknown option " + option).c_str());
        }
    }
    if (!listen || !to)
        return Usage("--listen and --to need an address:port each");

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    udprelay::UdpRelay relay(*listen, *to, faults);
    std::string error;
    if (!relay.Open(&error)) {
        std::fprintf(stderr, "udp_relay: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "udp_relay: %s -> %s\n", udprelay::EndpointText(relay.ListenAddress()).c_str(),
                 udprelay::EndpointText(*to).c_str());
    std::cout << "ready" << std::endl;

    const auto end = udprelay::UdpRelay::Clock::now() +
                     std::chrono::milliseconds(static_cast<long long>(maxSeconds * 1000));
    bool inputOpen = true;
    std::string pending;
    while (!g_stop && inputOpen && udprelay::UdpRelay::Clock::now() < end) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        relay.Poll(100, &input, 1);
        if (input.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            inputOpen = n > 0 || (n < 0 && errno == EINTR);
            if (n > 0)
                pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (line == "block both" || line == "block host" || line == "block clients" || line == "unblock") {
                    relay.Block(line == "block both" || line == "block host",
                                line == "block both" || line == "block clients");
                    std::cout << "ok" << std::endl;
                }
            }
        }
    }
    const udprelay::RelayStats &s = relay.Stats();
    std::fprintf(stderr, "udp_relay %s: %zu clients, %llu received, %llu lost (%llu of them in a full queue), %llu duplicated, %llu held back, %llu sent; bytes %llu to the host, %llu to the clients\n",
                 udprelay::EndpointText(relay.ListenAddress()).c_str(), relay.Clients(),
                 static_cast<unsigned long long>(s.received), static_cast<unsigned long long>(s.lost),
                 static_cast<unsigned long long>(s.overflowed),
                 static_cast<unsigned long long>(s.duplicated), static_cast<unsigned long long>(s.reordered),
                 static_cast<unsigned long long>(s.sent), static_cast<unsigned long long>(s.toHostBytes),
                 static_cast<unsigned long long>(s.toClientBytes));
    return 0;
}
