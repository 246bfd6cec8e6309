// What the key exchange that opens every join costs each side in processor
// time: the joiner (its share, then its keys from the host's share) and the
// host (its share and the keys), without a password (X25519) and with one
// (CPace over ristretto255), and a whole join on loopback as the service
// does it, both ends in this process.
//
// Target: at most 5 ms of processor time on each side.

#include "tests/netplay/Participant.h"

#include "netplay/Common.h"
#include "netplay/EnetDirectPlay.h"
#include "netplay/KeyExchange.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <time.h>

namespace
{

namespace kx = netplay::kx;

const bool g_smoke = std::getenv("PALVANE_BENCH_SMOKE") != nullptr;

kx::Mode ModeOf(const benchmark::State &state)
{
    return state.range(0) ? kx::Mode::Password : kx::Mode::Open;
}

void BM_JoinerSide(benchmark::State &state)
{
    const GUID instance = netplay::NewGuid();
    const auto mode = ModeOf(state);
    const auto probe = kx::StartJoiner(mode, "Lantern-Quay-7", instance);
    const auto host = kx::AnswerJoiner(mode, "Lantern-Quay-7", instance, probe->sid, probe->share);
    for (auto _ : state) {
        const auto half = kx::StartJoiner(mode, "Lantern-Quay-7", instance);
        benchmark::DoNotOptimize(kx::FinishJoiner(*half, "Lantern-Quay-7", instance, host->share));
    }
    state.SetLabel(state.range(0) ? "CPace" : "X25519");
}

void BM_HostSide(benchmark::State &state)
{
    const GUID instance = netplay::NewGuid();
    const auto mode = ModeOf(state);
    const auto joiner = kx::StartJoiner(mode, "Lantern-Quay-7", instance);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            kx::AnswerJoiner(mode, "Lantern-Quay-7", instance, joiner->sid, joiner->share));
    state.SetLabel(state.range(0) ? "CPace" : "X25519");
}

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A whole join with a password over loopback (the search, the connection,
// the exchange, the player), both ends' threads in this process: the
// processor time of both together, per join.
void BM_JoinOnLoopback(benchmark::State &state)
{
    netplay::ServiceOptions o;
    o.bindAddress = "127.0.0.94";
    o.port = 47794;
    o.passwordRetryMs = 0;
    nptest::Participant host(netplay::CreateEnetDirectPlay(o), "host");
    if (host.Initialize(o.bindAddress) != DP_OK || host.Host("bench", 0, 0, "Lantern-Quay-7") != DP_OK) {
        state.SkipWithError("no session");
        return;
    }
    double cpuMs = 0;
    int joins = 0;
    for (auto _ : state) {
        nptest::Participant joiner(netplay::CreateEnetDirectPlay(), "aki");
        const double before = ProcessCpuMs();
        const HRESULT hr = joiner.Join("127.0.0.94:47794", "Lantern-Quay-7");
        cpuMs += ProcessCpuMs() - before;
        if (hr != DP_OK) {
            state.SkipWithError("the join failed");
            return;
        }
        ++joins;
    }
    state.counters["cpu_ms_both_sides_per_join"] = joins ? cpuMs / joins : 0;
}

BENCHMARK(BM_JoinerSide)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostSide)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JoinOnLoopback)->Iterations(g_smoke ? 2 : 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
