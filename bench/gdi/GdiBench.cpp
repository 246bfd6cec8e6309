// The drawing layer against plain QImage / QPainter work on the same image,
// measured in one run: a full-canvas flood fill beside QImage::fill (target:
// at most 4 times as long), and 20-pixel LineTo segments (the free-hand
// stroke replay needs 50,000 or more a second).

#include "platform/GdiCanvas.h"

#include <QPainter>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace
{

// SegmentEnd takes 200 off both sizes before its modulo, so each must stay above 200.
constexpr int kWidth = 1600;
constexpr int kHeight = 1200;

void QImageFill(benchmark::State &state)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QRgb colours[] = {qRgb(255, 255, 255), qRgb(255, 0, 0)};
    int turn = 0;
    for (auto _ : state) {
        // turn flips before it is used, so the first pass writes red over the fresh image and the
        // next one white.
        image.fill(colours[turn ^= 1]);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(QImageFill)->Unit(benchmark::kMicrosecond);

void FloodFillSurface(benchmark::State &state)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(qRgb(255, 255, 255));
    vgdi::GdiCanvas dc(&image);
    const QBrush brushes[] = {vgdi::GdiSolidBrush(RGB(255, 255, 255)), vgdi::GdiSolidBrush(RGB(255, 0, 0))};
    int turn = 0;
    for (auto _ : state) {
        // The brush must differ from what the last pass left: red goes over the white start, then
        // white over red. Selecting it is part of the measured time.
        dc.SelectBrush(brushes[turn ^= 1]); // every pass fills the whole canvas
        benchmark::DoNotOptimize(dc.FloodFillSurface(kWidth / 2, kHeight / 2));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FloodFillSurface)->Unit(benchmark::kMicrosecond);

// A zig-zag of 20-pixel segments across the canvas.
QPoint SegmentEnd(int i)
{
    // The remainder keeps x within 100 to 1499 and y within 100 to 1099, however large i grows in
    // a run. For i = 100, 1700 % 1400 gives x = 400 and 1100 % 1000 gives y = 200.
    const int x = 100 + (i * 17) % (kWidth - 200);
    const int y = 100 + (i * 11) % (kHeight - 200);
    return {x, y};
}

void LineTo20(benchmark::State &state)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(qRgb(255, 255, 255));
    vgdi::GdiCanvas dc(&image);
    dc.SelectPen(vgdi::GdiPen(PS_SOLID, int(state.range(0)), RGB(0, 0, 255)));
    int i = 0;
    for (auto _ : state) {
        const QPoint end = SegmentEnd(i++);
        // Offsets of 16 and 12 make a segment exactly 20 long (256 + 144 = 400). The 100-pixel
        // margin keeps its start on the canvas too, at 84, 88 or beyond.
        dc.MoveTo(end.x() - 16, end.y() - 12);
        dc.LineTo(end.x(), end.y());
        benchmark::DoNotOptimize(dc.TakeDirtyRect());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LineTo20)->Arg(1)->Arg(5)->Arg(20);

void QPainterLine20(benchmark::State &state)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(qRgb(255, 255, 255));
    QPainter painter(&image);
    // Set once outside the loop, as the pen in LineTo20 is, so that only drawing is timed.
    painter.setPen(QPen(Qt::blue, int(state.range(0)), Qt::SolidLine, Qt::RoundCap));
    int i = 0;
    for (auto _ : state) {
        const QPoint end = SegmentEnd(i++);
        painter.drawLine(QPoint(end.x() - 16, end.y() - 12), end);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(QPainterLine20)->Arg(1)->Arg(5)->Arg(20);

// Keeps each benchmark's time per iteration for the ratios printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // Adjusted time comes in the run's own unit, so microseconds are scaled by 1000 and
        // anything else is taken as nanoseconds. A benchmark registered in milliseconds would need
        // its own factor here.
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                nanoseconds[run.benchmark_name()] =
                    run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMicrosecond ? 1e3 : 1.0);
        // The base class still prints the usual table.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanoseconds;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto &t = reporter.nanoseconds;
    // A command-line filter can leave either benchmark out, and at() would throw for a missing
    // name.
    if (t.count("QImageFill") && t.count("FloodFillSurface")) {
        const double ratio = t.at("FloodFillSurface") / t.at("QImageFill");
        std::printf("full-canvas flood fill / QImage::fill = %.2f (target <= 4)\n", ratio);
    }
    // These widths must match the Arg values registered above, since they form the recorded names,
    // such as LineTo20/5. A time of 2000 ns per iteration prints as 500000 segments/s.
    for (const char *width : {"1", "5", "20"}) {
        const std::string ours = std::string("LineTo20/") + width;
        const std::string theirs = std::string("QPainterLine20/") + width;
        if (t.count(ours) && t.count(theirs))
            std::printf("20-pixel LineTo, width %s: %.0f segments/s (QPainter drawLine %.0f/s)\n", width,
                        1e9 / t.at(ours), 1e9 / t.at(theirs));
    }
    benchmark::Shutdown();
    return 0;
}
