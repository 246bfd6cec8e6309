// A crowded session over the real service on loopback: a host in a process
// of its own and many joiners, each a service object with its own service
// thread, in a second process (a process each would be too heavy for two
// cores). Some joiners draw: ordered 12-byte messages, as free-hand segments
// are, at a steady rate. Prints what share of the messages everyone should
// have got arrived, and the processor time the host's process took meanwhile.
//
//   bench_netplay_crowd [joiners=99] [drawers=10] [per second=100] [seconds=10]
//
// Not a test: run by hand (it takes a while with 99 joiners).

#include "tests/netplay/Participant.h"

#include "netplay/EnetDirectPlay.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
constexpr std::uint16_t kPort = 47795;
const std::string kHostAddress = "127.7.0.1";

// Joiners come from several addresses, eight from each (as many as the
// host takes from one address).
std::string JoinerAddress(int i)
{
    return "127.7." + std::to_string(1 + i / 8) + "." + std::to_string(1 + i % 8);
}

// User and system time of process `pid`, in seconds.
double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream in(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::stoul(field);
        if (i == 15)
            stime = std::stoul(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads everything waiting for each participant; counts player messages.
std::size_t Drain(nptest::Participant &p, std::vector<unsigned char> &buffer)
{
    std::size_t messages = 0;
    for (;;) {
        DPID from = 0, to = 0;
        DWORD size = static_cast<DWORD>(buffer.size());
        const HRESULT hr = p.dp->Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size);
        if (hr == DPERR_BUFFERTOOSMALL) {
            buffer.resize(size);
            continue;
        }
        if (FAILED(hr))
            return messages;
        messages += from != DPID_SYSMSG ? 1 : 0;
    }
}

// The host's process: opens the session, reads until its input closes, then
// writes how many player messages it got.
int RunHost(int commands, int answers)
{
    netplay::ServiceOptions o;
    o.bindAddress = kHostAddress;
    o.port = kPort;
    nptest::Participant host(netplay::CreateEnetDirectPlay(o), "host");
    if (host.Initialize(kHostAddress) != DP_OK || host.Host("crowd", 100) != DP_OK)
        return 1;
    const char ready = 'r';
    [[maybe_unused]] ssize_t w = ::write(answers, &ready, 1);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> received{0};
    std::thread reader([&] {
        std::vector<unsigned char> buffer(4096);
        while (!stop) {
            host.event.Wait(20);
            received += Drain(host, buffer);
        }
    });
    char byte;
    while (::read(commands, &byte, 1) > 0) {
    }
    stop = true;
    reader.join();
    const std::string count = std::to_string(received.load()) + "\n";
    w = ::write(answers, count.data(), count.size());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int joiners = argc > 1 ? std::atoi(argv[1]) : 99;
    const int drawers = argc > 2 ? std::atoi(argv[2]) : 10;
    const int rate = argc > 3 ? std::atoi(argv[3]) : 100;
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 10;
    int toHost[2], fromHost[2];
    if (::pipe(toHost) != 0 || ::pipe(fromHost) != 0)
        return 1;
    const pid_t hostPid = ::fork();
    if (hostPid == 0) {
        ::close(toHost[1]);
        ::close(fromHost[0]);
        std::_Exit(RunHost(toHost[0], fromHost[1]));
    }
    ::close(toHost[0]);
    ::close(fromHost[1]);
    char ready = 0;
    if (::read(fromHost[0], &ready, 1) != 1) {
        std::fprintf(stderr, "the host did not open its session\n");
        return 1;
    }

    const auto joinStart = Clock::now();
    std::vector<std::unique_ptr<nptest::Participant>> crowd;
    for (int i = 0; i < joiners; ++i) {
        netplay::ServiceOptions o;
        o.bindAddress = JoinerAddress(i);
        crowd.push_back(
            std::make_unique<nptest::Participant>(netplay::CreateEnetDirectPlay(o), "j" + std::to_string(i)));
        const HRESULT hr = crowd.back()->Join(kHostAddress + ":" + std::to_string(kPort));
        if (hr != DP_OK) {
            std::fprintf(stderr, "joiner %d could not join: %08x\n", i, static_cast<unsigned>(hr));
            return 1;
        }
    }
    const double joinSeconds = std::chrono::duration<double>(Clock::now() - joinStart).count();

    // One thread reads for everybody, as fast as it can.
    std::atomic<bool> stop{false};
    std::vector<std::size_t> received(crowd.size(), 0);
    std::thread reader([&] {
        std::vector<unsigned char> buffer(4096);
        while (!stop) {
            for (std::size_t i = 0; i < crowd.size(); ++i)
                received[i] += Drain(*crowd[i], buffer);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (std::size_t i = 0; i < crowd.size(); ++i)
            received[i] += Drain(*crowd[i], buffer);
    });

    const double hostCpuBefore = CpuSeconds(hostPid);
    const auto drawStart = Clock::now();
    const int each = rate * seconds;
    std::vector<int> sent(static_cast<std::size_t>(drawers), 0);
    unsigned char segment[12] = {0, 0, 0, 0, 21, 0, 0, 0, 10, 0, 20, 0};
    for (int tick = 0; tick < each; ++tick) {
        const auto due = drawStart + std::chrono::microseconds(1000000LL * tick / rate);
        std::this_thread::sleep_until(due);
        for (int d = 0; d < drawers; ++d) {
            nptest::Participant &p = *crowd[static_cast<std::size_t>(d)];
            if (p.dp->Send(p.id, 0, DPSEND_GUARANTEED | DPSEND_ORDERED, segment, sizeof segment) == DP_OK)
                ++sent[static_cast<std::size_t>(d)];
        }
    }
    const double drawSeconds = std::chrono::duration<double>(Clock::now() - drawStart).count();
    // What is still on its way lands, or stops coming.
    std::size_t last = 0;
    auto quietSince = Clock::now();
    while (Clock::now() - quietSince < std::chrono::seconds(2) &&
           Clock::now() - drawStart < std::chrono::seconds(seconds + 30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::size_t now = 0;
        for (std::size_t n : received)
            now += n;
        if (now != last) {
            last = now;
            quietSince = Clock::now();
        }
    }
    const double settleSeconds = std::chrono::duration<double>(Clock::now() - drawStart).count();
    const double hostCpu = CpuSeconds(hostPid) - hostCpuBefore;
    stop = true;
    reader.join();
    ::close(toHost[1]);
    char text[64] = {};
    const ssize_t n = ::read(fromHost[0], text, sizeof text - 1);
    const std::size_t hostReceived = n > 0 ? std::strtoull(text, nullptr, 10) : 0;
    ::waitpid(hostPid, nullptr, 0);

    std::size_t totalSent = 0;
    for (int s : sent)
        totalSent += static_cast<std::size_t>(s);
    // Each joiner should get every drawer's messages but its own; the host all.
    std::size_t expected = totalSent;
    std::size_t got = hostReceived;
    for (std::size_t i = 0; i < crowd.size(); ++i) {
        expected += totalSent - (static_cast<int>(i) < drawers ? static_cast<std::size_t>(sent[i]) : 0);
        got += received[i];
    }
    std::printf("host + %d joiners (%.1f s to join), %d drawing %d messages/s for %d s\n", joiners,
                joinSeconds, drawers, rate, seconds);
    std::printf("sent %zu of %d (%.1f s); delivered %zu of %zu = %.2f %% (settled %.1f s after the start)\n",
                totalSent, drawers * each, drawSeconds, got, expected,
                expected ? 100.0 * static_cast<double>(got) / static_cast<double>(expected) : 0.0,
                settleSeconds);
    std::printf("host process: %.2f s of processor time over %.1f s = %.0f %% of one core\n", hostCpu,
                settleSeconds, 100.0 * hostCpu / settleSeconds);
    return 0;
}
