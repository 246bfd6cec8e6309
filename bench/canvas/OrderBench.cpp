// The canvas in the host's one order under load: six drawers in one area of
// a 1600 x 1200 canvas, 100 free-line segments a second each, seen from one
// of them. Its own segments are drawn at once and come back from the order
// 50 ms later (five pending at any time); the others' arrive in between and
// go under the pending ones where they meet them. Ten seconds of drawing
// are replayed as fast as they can be, in their virtual-time order.
//
// Figures: the time to take in one of the others' segments (committed
// picture, then the shown canvas repaired where it changed), median, p99
// and max, for those that met a pending own segment and for all; and an own
// segment's return. Target: p99 at most 2 ms per conflicting message.

#include "canvas/CommittedCanvas.h"
#include "platform/GdiCanvas.h"
#include "protocol/DrawMessages.h"
#include "settings/AppState.h"

#include <QApplication>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

const bool g_smoke = std::getenv("PALVANE_BENCH_SMOKE") != nullptr;
const int kTicks = g_smoke ? 100 : 1000; // 10 ms each
constexpr int kOthers = 5;
constexpr int kReturnTicks = 5; // an own segment comes back 50 ms after it was drawn

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A drawer's random walk inside the shared 400 x 400 area.
struct Walker {
    QPoint at;
    QRandomGenerator rng;
    QPoint Next()
    {
        at = QPoint(std::clamp(at.x() + rng.bounded(41) - 20, 400, 800),
                    std::clamp(at.y() + rng.bounded(41) - 20, 300, 700));
        return at;
    }
};

void BM_SixDrawersInOneArea(benchmark::State &state)
{
    QImage shown(1600, 1200, QImage::Format_RGB32);
    shown.fill(Qt::white);
    vgdi::GdiCanvas shownDc(&shown);
    CVPlayer local("local", 1);
    local.m_pen.lopnWidth.x = 3;
    CVCommittedCanvas canvas;
    canvas.Start(&shown, &shownDc, local);

    std::vector<CVPlayer> others;
    std::vector<Walker> walkers;
    for (int i = 0; i < kOthers + 1; ++i) {
        walkers.push_back(Walker{QPoint(600, 500), QRandomGenerator(i + 1)});
        CVPlayer other("other", 10 + i);
        other.m_pen.lopnWidth.x = 1 + i % 4;
        other.m_pen.lopnColor = 0x101010 * (i + 1);
        other.m_ptLast = QPoint(600, 500);
        others.push_back(other);
    }
    local.m_ptLast = QPoint(600, 500);

    std::vector<double> conflicting, all, returns;
    std::deque<std::pair<int, DPM_FREELINEB>> sent; // tick drawn, message
    for (auto _ : state) {
        for (int tick = 0; tick < kTicks; ++tick) {
            // The local participant draws at once.
            DPM_FREELINEB own;
            const QPoint from = local.m_ptLast;
            own.m_pt = ToPoints(walkers[0].Next());
            CVPlayer drawnWith = local;
            vcanvas::PaintLine(shownDc, from, ToQPoint(own.m_pt), local.m_pen, nullptr);
            canvas.AddPending(own, drawnWith, shownDc.TakeDirtyRect(), true);
            local.m_ptLast = ToQPoint(own.m_pt);
            sent.emplace_back(tick, own);
            // The others' segments of this tick, then own ones coming back.
            for (int i = 1; i <= kOthers; ++i) {
                DPM_FREELINEB segment;
                segment.m_pt = ToPoints(walkers[i].Next());
                const bool pending = canvas.PendingCount() > 0;
                const auto start = Clock::now();
                canvas.ApplyOther(segment, others[i]);
                const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                all.push_back(us);
                if (pending)
                    conflicting.push_back(us);
            }
            while (!sent.empty() && tick - sent.front().first >= kReturnTicks) {
                const auto start = Clock::now();
                canvas.CommitOwn(sent.front().second);
                returns.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                sent.pop_front();
            }
        }
    }
    state.counters["conflicting_p50_us"] = Percentile(conflicting, 0.5);
    state.counters["conflicting_p99_us"] = Percentile(conflicting, 0.99);
    state.counters["conflicting_max_us"] = Percentile(conflicting, 1.0);
    state.counters["all_p99_us"] = Percentile(all, 0.99);
    state.counters["own_return_p99_us"] = Percentile(returns, 0.99);
    std::printf("\nsix drawers, 1600 x 1200: taking in another's segment while own ones are pending: median %.0f us, "
                "p99 %.0f us, max %.0f us (target p99 <= 2000 us); all: p99 %.0f us; an own segment's return: "
                "p99 %.0f us\n",
                Percentile(conflicting, 0.5), Percentile(conflicting, 0.99), Percentile(conflicting, 1.0),
                Percentile(all, 0.99), Percentile(returns, 0.99));
}

BENCHMARK(BM_SixDrawersInOneArea)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CVAppState state;
    g_pAppState = &state;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_pAppState = nullptr;
    return 0;
}
