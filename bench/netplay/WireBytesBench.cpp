// What a free-hand stroke costs on the wire: one participant draws 100
// segments a second for three seconds while a counting relay between it and
// the host reads every datagram both ways (the drawer's messages, the
// host's acknowledgements and word of placements, ENet's own pings).
//
// Figures, bytes on the wire per segment (UDP payload plus 28 bytes of IP
// and UDP header), on loopback and on a link of 40 ms each way:
//   - before: a segment as an unguaranteed message, each in its own packet;
//   - after: a segment in the host's one order (guaranteed; a joiner's
//     segments leave together while what it sent is unacknowledged).
// Target: at most 54 B per segment, acknowledgements included.

#include "tests/netplay/Participant.h"
#include "tests/relay/core/UdpRelay.h"

#include "netplay/EnetDirectPlay.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

const bool g_smoke = std::getenv("PALVANE_BENCH_SMOKE") != nullptr;
const int kSegments = g_smoke ? 30 : 300;
constexpr int kEveryMs = 10;
constexpr int kIpUdpHeader = 28;

struct Run {
    double bytesPerSegment = 0;
    double datagramsPerSegment = 0;
    bool ok = false;
};

// One drawer joined through the relay; `ordered`: the segments go through
// the host's order, otherwise as unguaranteed messages.
Run Measure(bool ordered, int delayMs, int lane)
{
    Run run;
    const std::string hostAddress = "127.0.0." + std::to_string(100 + lane);
    const std::string relayAddress = "127.0.0." + std::to_string(110 + lane);
    const std::uint16_t port = static_cast<std::uint16_t>(47880 + lane);
    netplay::ServiceOptions options;
    options.bindAddress = hostAddress;
    options.port = port;
    nptest::Participant host(netplay::CreateEnetDirectPlay(options), "host");
    if (host.Initialize(hostAddress) != DP_OK || host.Host("bench", 0) != DP_OK)
        return run;

    udprelay::Faults faults;
    faults.delayMs = delayMs;
    udprelay::UdpRelay relay(*udprelay::ParseEndpoint(relayAddress + ":" + std::to_string(port)),
                             *udprelay::ParseEndpoint(hostAddress + ":" + std::to_string(port)), faults);
    if (!relay.Open())
        return run;
    std::atomic<bool> stop{false};
    std::thread pump([&] {
        while (!stop)
            relay.Poll(1);
    });

    netplay::ServiceOptions drawerOptions;
    drawerOptions.bindAddress = "127.0.0." + std::to_string(120 + lane);
    nptest::Participant drawer(netplay::CreateEnetDirectPlay(drawerOptions), "drawer");
    if (drawer.Join(relayAddress + ":" + std::to_string(port)) == DP_OK &&
        host.WaitFor([&] { return host.CountSystem(DPSYS_CREATEPLAYERORGROUP, drawer.id) == 1; })) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the join's own traffic is over
        const udprelay::RelayStats before = relay.Stats();
        std::string segment(16, '\0');
        segment[4] = 21; // a next free-hand point
        auto next = Clock::now();
        int received = 0;
        for (int i = 0; i < kSegments; ++i) {
            segment[12] = static_cast<char>(i);
            drawer.dp->Send(drawer.id, 0, ordered ? DPSEND_ORDERED : 0, segment.data(), 16);
            next += std::chrono::milliseconds(kEveryMs);
            std::this_thread::sleep_until(next);
            host.Pump();
            drawer.Pump();
        }
        // The tail: the last segments and their acknowledgements.
        host.WaitFor([&] { return false; }, 2 * delayMs + 300);
        drawer.WaitFor([&] { return false; }, 50);
        for (const nptest::Received &r : host.log)
            received += r.sysType == 0 && r.data.size() == 16 ? 1 : 0;
        const udprelay::RelayStats after = relay.Stats();
        const double datagrams = static_cast<double>(after.toHostDatagrams - before.toHostDatagrams +
                                                     after.toClientDatagrams - before.toClientDatagrams);
        const double bytes = static_cast<double>(after.toHostBytes - before.toHostBytes + after.toClientBytes -
                                                 before.toClientBytes) +
                             kIpUdpHeader * datagrams;
        run.bytesPerSegment = bytes / kSegments;
        run.datagramsPerSegment = datagrams / kSegments;
        run.ok = received == kSegments || !ordered;
        if (received != kSegments)
            std::fprintf(stderr, "%d of %d segments reached the host\n", received, kSegments);
    }
    stop = true;
    pump.join();
    return run;
}

std::map<std::string, Run> g_runs;

void BM_BytesPerSegment(benchmark::State &state)
{
    const bool ordered = state.range(0) != 0;
    const int delayMs = static_cast<int>(state.range(1));
    Run run;
    for (auto _ : state)
        run = Measure(ordered, delayMs, static_cast<int>(state.range(0) * 2 + (delayMs > 0)));
    if (!run.ok)
        state.SkipWithError("the session did not carry every segment");
    state.counters["bytes_per_segment"] = run.bytesPerSegment;
    state.counters["datagrams_per_segment"] = run.datagramsPerSegment;
    g_runs[std::string(ordered ? "after " : "before") + (delayMs > 0 ? " 40 ms link" : " loopback  ")] = run;
}

BENCHMARK(BM_BytesPerSegment)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 40})
    ->Args({1, 40})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nbytes on the wire per free-line segment at 100 segments a second (target <= 54 B):\n");
    for (const auto &[name, run] : g_runs)
        std::printf("  %s: %.1f B, %.2f datagrams\n", name.c_str(), run.bytesPerSegment, run.datagramsPerSegment);
    return 0;
}
