// Undo over a full history on a 1600 x 1200 canvas: one participant's step
// at the very start, then 30 steps of free lines by each of six others,
// 6,000 segments in all above it.
//
// Figures:
//  - the oldest step taken out (and put back) at its place in the order,
//    from receiving it to the end of the redraw of the shown canvas: median
//    and p99 (target p99 at most 30 ms);
//  - one's own undo of one's newest step on screen (the shown canvas drawn
//    again before the order confirms it): median and p99 (target 16 ms);
//  - the memory the snapshots hold.

#include "canvas/CanvasDocument.h"
#include "protocol/DrawMessages.h"
#include "settings/AppState.h"

#include <QApplication>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

const bool g_smoke = std::getenv("PALVANE_BENCH_SMOKE") != nullptr;
const int kRounds = g_smoke ? 3 : 40;
constexpr int kDrawers = 6;
constexpr int kStepsEach = 30;
constexpr int kSegments = 6000;
constexpr DPID kFirst = 5;
constexpr DPID kSelf = 1;

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double Ms(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The full history: kFirst's one step, then the drawers' steps in turn
// (the local participant is drawer 0, its steps back from the order).
void Fill(CCanvasDocument &doc)
{
    std::map<DPID, CVPlayer> records;
    DPM_RECT first;
    first.m_pt1 = ToPoints({100, 100});
    first.m_pt2 = ToPoints({1500, 1100});
    first.m_bFill = 1;
    doc.Replay(first, records[kFirst], nullptr, kFirst);
    QRandomGenerator rng(3);
    const int perStep = kSegments / (kDrawers * kStepsEach);
    for (int step = 0; step < kStepsEach; ++step) {
        for (int d = 0; d < kDrawers; ++d) {
            const DPID id = d == 0 ? kSelf : static_cast<DPID>(10 + d);
            QPoint at(rng.bounded(1600), rng.bounded(1200));
            DPM_FREELINEA a;
            a.m_pt = ToPoints(at);
            std::vector<std::unique_ptr<DPM_MESSAGE>> stroke;
            for (int s = 0; s < perStep; ++s) {
                at = QPoint(std::clamp(at.x() + rng.bounded(81) - 40, 0, 1599),
                            std::clamp(at.y() + rng.bounded(81) - 40, 0, 1199));
                auto b = std::make_unique<DPM_FREELINEB>();
                b->m_pt = ToPoints(at);
                stroke.push_back(std::move(b));
            }
            if (id == kSelf) {
                doc.Committed().NoteSent(a);
                doc.CommitOwn(a, kSelf);
                for (auto &m : stroke) {
                    doc.Committed().NoteSent(*m);
                    doc.CommitOwn(*m, kSelf);
                }
            } else {
                doc.Replay(a, records[id], nullptr, id);
                for (auto &m : stroke)
                    doc.Replay(*m, records[id], nullptr, id);
            }
        }
    }
}

void BM_UndoInAFullHistory(benchmark::State &state)
{
    CCanvasDocument doc;
    doc.Create(1600, 1200);
    CVPlayer self("self", kSelf);
    self.m_pen.lopnWidth.x = 3;
    doc.BeginOrdered(self);
    Fill(doc);

    std::vector<double> oldest, own;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto start = Clock::now();
            doc.ApplyUndo(kFirst, kFirst, false, false);
            oldest.push_back(Ms(start));
            start = Clock::now();
            doc.ApplyUndo(kFirst, kFirst, true, false);
            oldest.push_back(Ms(start));

            start = Clock::now();
            doc.PredictOwn(kSelf, false);
            own.push_back(Ms(start));
            doc.ApplyUndo(kSelf, kSelf, false, true);
            start = Clock::now();
            doc.PredictOwn(kSelf, true);
            own.push_back(Ms(start));
            doc.ApplyUndo(kSelf, kSelf, true, true);
        }
    }
    const auto &history = doc.Committed().History();
    state.counters["oldest_p50_ms"] = Percentile(oldest, 0.5);
    state.counters["oldest_p99_ms"] = Percentile(oldest, 0.99);
    state.counters["own_p50_ms"] = Percentile(own, 0.5);
    state.counters["own_p99_ms"] = Percentile(own, 0.99);
    state.counters["snapshots"] = static_cast<double>(history.SnapshotCount());
    state.counters["snapshot_mb"] = static_cast<double>(history.SnapshotBytes()) / (1 << 20);
    std::printf("\nundo in a full history (1600 x 1200, %zu messages, %zu steps): the oldest step out or back: "
                "median %.1f ms, p99 %.1f ms (target p99 <= 30 ms); own undo on screen: median %.1f ms, p99 %.1f "
                "ms (target 16 ms); %zu snapshots, %.0f MB\n",
                history.EntryCount(), history.StepCount(), Percentile(oldest, 0.5), Percentile(oldest, 0.99),
                Percentile(own, 0.5), Percentile(own, 0.99), history.SnapshotCount(),
                static_cast<double>(history.SnapshotBytes()) / (1 << 20));
}

BENCHMARK(BM_UndoInAFullHistory)->Iterations(1)->Unit(benchmark::kMillisecond);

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
