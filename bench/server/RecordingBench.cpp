// A recording of 100,000 drawing messages (free-hand segments mostly, some
// figures, a pen change now and then, as people draw) on the default
// 1600 x 1200 canvas:
//  - Render: what `Vok3 --render-recording` does with it, from reading and
//    checking the file to the last message played (the final PNG aside);
//  - LiveReplay: the same messages as a participant's window takes them in
//    a session, into the committed picture with the shown canvas repaired.
// Counters: the recording's bytes per drawing message beside the message's
// bytes on the wire (the service's framing aside).

#include "canvas/CanvasDocument.h"
#include "catchup/RecordingPlayer.h"
#include "catchup/SessionCanvas.h"
#include "protocol/DrawMessages.h"
#include "protocol/MessageQueue.h"
#include "protocol/Recording.h"
#include "settings/AppState.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

constexpr DPID kSender = 42;

// Build fills this once before the benchmarks start, and both of them only read it. The temporary
// directory is deleted together with the fixture, so `path` is good only while the fixture lives.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    std::vector<std::vector<std::uint8_t>> messages; // the join first
    std::uint64_t drawingBytes = 0;                  // on the wire
    std::size_t drawing = 0;
};

std::unique_ptr<Fixture> g_fixture;

// Depends on nothing but the count, so runs are comparable. Each full hundred holds 1 pen change
// (i % 100 == 99), 5 filled rectangles (0, 20, 40, 60, 80) and 94 segments. The result has one
// element more than `drawing`, for the join.
std::vector<std::vector<std::uint8_t>> MakeMessages(std::size_t drawing)
{
    std::vector<std::vector<std::uint8_t>> out;
    DPM_PLAYERJOIN join;
    join.m_player = CVPlayer("painter", kSender);
    out.push_back(join.Serialize());
    for (std::size_t i = 0; i < drawing; ++i) {
        // x stays below 1500 and y below 1100, so even a rectangle's far corner (40 and 30 further
        // on) lies inside the 1600 x 1200 canvas.
        const auto x = static_cast<std::int16_t>(100 + (i * 7) % 1400);
        const auto y = static_cast<std::int16_t>(100 + (i * 13) % 1000);
        if (i % 100 == 99) {
            DPM_PENDAT pen;
            // Spreads the index over the colours; the mask keeps the top byte zero. For i = 99 the
            // low 32 bits of the product are 0x2F740F73, which gives 0x740F73.
            pen.m_pen.lopnColor = static_cast<COLORREF>(i * 2654435761u) & 0xFFFFFFu;
            pen.m_pen.lopnWidth.x = 1 + static_cast<int>(i % 5);
            out.push_back(pen.Serialize());
        } else if (i % 20 == 0) {
            DPM_RECT rect(DPMT_RECTFILL);
            rect.m_pt1 = {x, y};
            rect.m_pt2 = {static_cast<std::int16_t>(x + 40), static_cast<std::int16_t>(y + 30)};
            rect.m_bFill = TRUE;
            out.push_back(rect.Serialize());
        } else {
            DPM_FREELINEB segment;
            segment.m_pt = {x, y};
            out.push_back(segment.Serialize());
        }
    }
    return out;
}

// Must run before either benchmark, as they dereference g_fixture unchecked. The writer is local,
// so it is gone before Render opens the file.
void Build(std::size_t drawing)
{
    g_fixture = std::make_unique<Fixture>();
    Fixture &f = *g_fixture;
    f.path = f.dir.filePath(QStringLiteral("bench.pvrec"));
    f.messages = MakeMessages(drawing);
    f.drawing = drawing;
    QImage white(1600, 1200, QImage::Format_RGB32);
    white.fill(Qt::white);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    white.save(&buffer, "PNG");
    recording::RecordingWriter writer;
    writer.Open(f.path, 0);
    // The picture has to be the first entry: Render takes its size from entries.front() to leave
    // it out of the bytes per message.
    writer.Append(recording::Kind::Picture, 0, 0, std::vector<std::uint8_t>(png.begin(), png.end()));
    for (std::size_t i = 0; i < f.messages.size(); ++i) {
        // About 20 messages a second, as a few people drawing send them.
        writer.Append(recording::Kind::Message, static_cast<std::int64_t>(i) * 50, kSender, f.messages[i]);
        // The join at index 0 is not a drawing message; counting it would skew the average over
        // `drawing`.
        if (i > 0)
            f.drawingBytes += f.messages[i].size();
    }
}

void Render(benchmark::State &state)
{
    Fixture &f = *g_fixture;
    for (auto _ : state) {
        CVAppState appState;
        g_pAppState = &appState;
        QString error;
        auto recording = CRecordingPlayer::Load(f.path, error);
        if (!recording) {
            state.SkipWithError(error.toStdString().c_str());
            break;
        }
        // Read now, because the recording is moved into the player below.
        const std::size_t pictureBytes = recording->entries.front().payload.size();
        {
            CCanvasDocument view;
            view.Create(1600, 1200);
            CRecordingPlayer player(&view, std::move(*recording));
            // Entries are played back to back, with no wait here for their recorded times.
            while (player.PlayNext()) {
            }
            benchmark::DoNotOptimize(view.Shown().constBits());
        }
        // The view and the player are already destroyed at this point, so neither outlives the
        // state they may look up through this pointer.
        g_pAppState = nullptr;
        const auto fileBytes = static_cast<double>(QFileInfo(f.path).size());
        // Takes off the file header, the picture's entry and the join's entry. What remains is
        // payload plus entry overhead of the drawing messages alone, which makes it comparable
        // with the wire figure.
        state.counters["recording_bytes_per_drawing_message"] =
            (fileBytes -
             static_cast<double>(recording::kHeaderSize + recording::kEntryOverhead + pictureBytes) -
             static_cast<double>(recording::kEntryOverhead + f.messages[0].size())) /
            static_cast<double>(f.drawing);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.drawing));
    state.counters["wire_bytes_per_drawing_message"] =
        static_cast<double>(f.drawingBytes) / static_cast<double>(f.drawing);
}

void LiveReplay(benchmark::State &state)
{
    Fixture &f = *g_fixture;
    // Decoded once, outside the timed loop, so parsing is not part of the figure. Every iteration
    // dispatches these same objects again.
    std::vector<std::unique_ptr<DPM_MESSAGE>> messages;
    for (const auto &bytes : f.messages)
        messages.emplace_back(CVMessageQueue::CreateFromBlock(bytes.data(), bytes.size()));
    for (auto _ : state) {
        CVAppState appState;
        g_pAppState = &appState;
        {
            CCanvasDocument view;
            view.Create(1600, 1200);
            // Needs the canvas from Create, whose image and drawing surface it hands on. The local
            // player's id 1 differs from kSender, so the strokes count as someone else's.
            view.BeginOrdered(CVPlayer("me", 1));
            CSessionCanvas canvas(&view, {});
            for (auto &message : messages)
                canvas.Dispatch(message.get(), kSender);
            benchmark::DoNotOptimize(view.Shown().constBits());
        }
        g_pAppState = nullptr;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.drawing));
}

} // namespace

// Real time makes the items per second follow the wall clock instead of the processor time of the
// main thread.
BENCHMARK(Render)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LiveReplay)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    // Has to be set before QApplication is constructed, which picks the platform then. A value
    // already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Build(qEnvironmentVariableIsEmpty("PALVANE_BENCH_SMOKE") ? 100000 : 2000);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Removes the temporary directory while the application object still exists.
    g_fixture.reset();
    return 0;
}
