// A late joiner's catch-up on loopback: the time from the moment the joiner
// makes its player to the moment its canvas shows the host's whole picture,
// and what went over the wire for it, beside the picture's PNG file at the
// usual compression and the raw pixels. Two real participants (catchup_peer
// processes); the host's canvas is 1600 x 1200, either full of noise (the
// worst case for compression) or a drawing of a few hundred operations.
// The noise also goes to a joiner behind a 2 Mbit/s link (a udp_relay with a
// home router's queue): `vs_link` is the time over what the PNG file alone
// takes on that link.
//
//   build/bench/bench_catchup            five joins of each
//   PALVANE_BENCH_SMOKE=1                one of each

#include "catchup/peer/PeerProcess.h"
#include "relay/core/RelayProcess.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{

const bool g_smoke = std::getenv("PALVANE_BENCH_SMOKE") != nullptr;

// The host's noise, made the way catchup_peer makes it, saved as a PNG file
// at the usual compression.
qint64 UsualPngSize(quint32 seed)
{
    QImage noise(1600, 1200, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < noise.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            line[x] = 0xFF000000u | (rng.generate() & 0xFFFFFFu);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "PNG");
    return png.size();
}

void BM_JoinToPicture(benchmark::State &state)
{
    const bool noisy = state.range(0) != 0;
    const int rateKbit = static_cast<int>(state.range(1));
    const std::string target = noisy ? "127.0.0.81:47881" : "127.0.0.82:47882";
    double wire = 0, png = 0, totalMs = 0;
    int joins = 0;
    for (auto _ : state) {
        PeerProcess host(QStringLiteral("host"), target);
        // Behind a slow link: a relay at an address of its own, the joiner at another.
        std::unique_ptr<RelayProcess> relay;
        if (rateKbit > 0)
            relay = std::make_unique<RelayProcess>("127.0.0.83:47881", target,
                                                   QStringList{"--rate", QString::number(rateKbit)});
        PeerProcess joiner(QStringLiteral("joiner"), rateKbit > 0 ? "127.0.0.83:47881" : target,
                           rateKbit > 0 ? "127.0.0.84" : "");
        if (!host.Started() || !joiner.Started() || (relay && !relay->Started())) {
            state.SkipWithError("the participants did not start");
            return;
        }
        if (noisy)
            host.Ask("noise 11", "ok");
        host.Ask("host", "open");
        if (!noisy) {
            host.Send("draw 400 7 0 0 1");
            host.Expect("drawn", 60000);
        }
        joiner.Send("join");
        const std::string caught = joiner.Expect("caught", 60000);
        const std::string stats = host.Ask("stats", "stats");
        long long ms = 0, sent = 0, picture = 0;
        if (std::sscanf(caught.c_str(), "caught %lld", &ms) != 1 ||
            std::sscanf(stats.c_str(), "stats %lld %lld", &sent, &picture) != 2) {
            state.SkipWithError("no picture arrived");
            return;
        }
        state.SetIterationTime(static_cast<double>(ms) / 1000.0);
        totalMs += static_cast<double>(ms);
        wire += static_cast<double>(sent);
        png += static_cast<double>(picture);
        ++joins;
    }
    state.counters["wire_bytes"] = wire / joins;
    state.counters["png_bytes_sent"] = png / joins;
    if (noisy)
        state.counters["png_usual_bytes"] = static_cast<double>(UsualPngSize(11));
    state.counters["raw_rgb_bytes"] = 1600.0 * 1200.0 * 3.0;
    if (rateKbit > 0)
        state.counters["vs_link"] = state.iterations() > 0 && png > 0
                                        ? (totalMs / 1000.0) / (png * 8.0 / (rateKbit * 1000.0))
                                        : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("JoinToPicture/noise", BM_JoinToPicture)
        ->Args({1, 0})
        ->UseManualTime()
        ->Iterations(g_smoke ? 1 : 5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("JoinToPicture/noise_over_2mbit", BM_JoinToPicture)
        ->Args({1, 2000})
        ->UseManualTime()
        ->Iterations(g_smoke ? 1 : 3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("JoinToPicture/drawing", BM_JoinToPicture)
        ->Args({0, 0})
        ->UseManualTime()
        ->Iterations(g_smoke ? 1 : 5)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
