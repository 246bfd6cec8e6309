// Replay throughput of every drawing operation as it arrives from another
// participant (factory-built message into ApplyReceived, tracker on) on the
// default 1600 x 1200 canvas, each next to the same drawing done with a plain
// QPainter (or QImage::fill for whole-canvas fills) on the same image in the
// same run.

#include "canvas/RosterReplay.h"
#include "canvas/Vok3View.h"
#include "protocol/DrawMessages.h"
#include "protocol/MessageQueue.h"
#include "settings/AppState.h"

#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

constexpr DPID kSender = 42;

// A received message as the session handles it: replayed with the roster
// record, the sender's name shown where it drew.
void Apply(CVok3View &view, const DPM_MESSAGE &message)
{
    // Both are handed to the replay by address, and the name is shown only if it returns true.
    vcanvas::ReplayMark mark;
    CVPlayer record;
    if (vcanvas::ReplayFromRoster(view.Document(), message, kSender, &mark, &record))
        view.ShowMark(mark, record);
}

// The state, the single roster entry and the shown window that the benchmarks share. They draw on
// the same canvas, so each one starts from what the one before left there.
struct Session {
    Session()
    {
        state.m_nViewportCx = 1600;
        state.m_nViewportCy = 1200;
        state.m_nAutoHideTime = 3;
        state.m_nTrackerSize = 12;
        state.m_bTrackerUserColor = TRUE;
        state.m_strTrackerFont = "DejaVu Sans";
        // Set before the view is constructed, so that the settings above are in place by then.
        g_pAppState = &state;
        state.AddPlayer(std::make_unique<CVPlayer>("painter", kSender));
        view = std::make_unique<CVok3View>();
        view->resize(1024, 768);
        view->show();
        // Lets the first layout and paint happen here and not inside a timed loop.
        QApplication::processEvents();
    }
    ~Session() { g_pAppState = nullptr; }

    // Declared before the view, so it is destroyed after it.
    CVAppState state;
    std::unique_ptr<CVok3View> view;
};

std::unique_ptr<Session> g_session;

Session &TheSession()
{
    // Valid only between the creation and the reset of g_session in main; there is no test for
    // null.
    return *g_session;
}

// A received block turned into its message, as the session engine does.
std::unique_ptr<DPM_MESSAGE> Received(const DPM_MESSAGE &message)
{
    // The benchmarks call this while preparing their messages, so the trip through bytes is not
    // part of the measured time.
    const std::vector<std::uint8_t> block = message.Serialize();
    return std::unique_ptr<DPM_MESSAGE>(CVMessageQueue::CreateFromBlock(block.data(), block.size()));
}

// Lets the window repaint now and then, as the event loop would between messages.
void Breathe(std::int64_t i)
{
    // True for each multiple of 1024. ReplayAll passes the count after its increment, so the first
    // repaint comes after 1024 messages; its cost falls inside the timed loop.
    if ((i & 1023) == 0)
        QApplication::processEvents();
}

// Cycles through the prepared messages for as long as the library keeps iterating. The list must
// not be empty, because its size is the divisor of the index.
void ReplayAll(benchmark::State &state, const std::vector<std::unique_ptr<DPM_MESSAGE>> &messages)
{
    CVok3View &view = *TheSession().view;
    std::int64_t i = 0;
    for (auto _ : state) {
        Apply(view, *messages[i % messages.size()]);
        Breathe(++i);
    }
    state.SetItemsProcessed(i);
}

// Changes the painter it is given and returns the same one. The black brush fills figures, so a
// benchmark of frames has to take it off again.
QPainter &BaselinePainter(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::black);
    return painter;
}

// 20-pixel free-line segments, back and forth across the canvas.
QPoint SegmentEnd(std::int64_t i)
{
    // Gives (100,100), (120,101), (100,102) and so on. After 999, at (120,1099), the next point is
    // (100,100) again, so one segment in a thousand is a long one.
    return QPoint(100 + (i % 2) * 20, 100 + (i % 1000));
}

void FreeLine20_Replay(benchmark::State &state)
{
    std::vector<std::unique_ptr<DPM_MESSAGE>> messages;
    // The points repeat after 1000, so starting the list over makes the same jump as the one in
    // its middle.
    for (int i = 0; i < 2000; ++i) {
        DPM_FREELINEB segment;
        segment.m_pt = ToPoints(SegmentEnd(i));
        messages.push_back(Received(segment));
    }
    ReplayAll(state, messages);
}
void FreeLine20_QPainter(benchmark::State &state)
{
    // A reference to the view's own image. A QImage copy would detach on the first write, and the
    // drawing would land in a different buffer.
    QImage &image = const_cast<QImage &>(TheSession().view->Canvas());
    QPainter painter(&image);
    BaselinePainter(painter);
    std::int64_t i = 0;
    for (auto _ : state) {
        painter.drawLine(SegmentEnd(i), SegmentEnd(i + 1));
        ++i;
    }
    state.SetItemsProcessed(i);
}

std::vector<std::unique_ptr<DPM_MESSAGE>> Figures(bool ellipse, bool fill)
{
    std::vector<std::unique_ptr<DPM_MESSAGE>> messages;
    // The last figure, i = 63, spans (1310,680) to (1410,760), so the whole set fits on the 1600 x
    // 1200 canvas.
    for (int i = 0; i < 64; ++i) {
        const POINTS p1{static_cast<std::int16_t>(50 + i * 20), static_cast<std::int16_t>(50 + i * 10)};
        const POINTS p2{static_cast<std::int16_t>(p1.x + 100), static_cast<std::int16_t>(p1.y + 80)};
        if (ellipse) {
            DPM_ELLIPSE m(fill ? DPMT_ELLIPSEFILL : DPMT_ELLIPSE);
            m.m_pt1 = p1, m.m_pt2 = p2, m.m_bFill = fill;
            messages.push_back(Received(m));
        } else {
            DPM_RECT m(fill ? DPMT_RECTFILL : DPMT_RECT);
            m.m_pt1 = p1, m.m_pt2 = p2, m.m_bFill = fill;
            messages.push_back(Received(m));
        }
    }
    return messages;
}
template <bool Ellipse, bool Fill> void Figure100x80_Replay(benchmark::State &state)
{
    ReplayAll(state, Figures(Ellipse, Fill));
}
template <bool Ellipse, bool Fill> void Figure100x80_QPainter(benchmark::State &state)
{
    QImage &image = const_cast<QImage &>(TheSession().view->Canvas());
    QPainter painter(&image);
    BaselinePainter(painter);
    // BaselinePainter left a black brush, which would fill the frame.
    if (!Fill)
        painter.setBrush(Qt::NoBrush);
    std::int64_t i = 0;
    for (auto _ : state) {
        // The same positions and size as in Figures: i = 1 gives a corner at (70,60), and the
        // cycle restarts after 64.
        const QRect r(50 + (i % 64) * 20, 50 + (i % 64) * 10, 100, 80);
        Ellipse ? painter.drawEllipse(r) : painter.drawRect(r);
        ++i;
    }
    state.SetItemsProcessed(i);
}

void Text_Replay(benchmark::State &state)
{
    std::vector<std::unique_ptr<DPM_MESSAGE>> messages;
    for (int i = 0; i < 64; ++i) {
        DPM_STRING text;
        text.m_pt = {static_cast<std::int16_t>(20 + i * 20), static_cast<std::int16_t>(20 + i * 15)};
        text.SetText("Hello, canvas");
        messages.push_back(Received(text));
    }
    ReplayAll(state, messages);
}
void Text_QPainter(benchmark::State &state)
{
    QImage &image = const_cast<QImage &>(TheSession().view->Canvas());
    QPainter painter(&image);
    BaselinePainter(painter);
    QFont font("FixedSys");
    font.setPixelSize(19);
    font.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(font);
    // Opaque mode also paints the white background behind the glyphs, which becomes part of the
    // baseline's cost.
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(Qt::white);
    std::int64_t i = 0;
    for (auto _ : state) {
        // This overload takes the baseline of the text, so the glyphs stand above y. It starts at
        // 40, where the messages start at 20.
        painter.drawText(QPoint(20 + (i % 64) * 20, 40 + (i % 64) * 15), "Hello, canvas");
        ++i;
    }
    state.SetItemsProcessed(i);
}

// Whole-canvas operations against QImage::fill.
void FloodFillCanvas_Replay(benchmark::State &state)
{
    // Alternating colours, so every fill covers the whole canvas again.
    std::vector<std::unique_ptr<DPM_MESSAGE>> messages;
    CVPlayer *player = nullptr;
    {
        // The lock covers just the lookup. The pointer is used without a test below, which relies
        // on Session having added kSender.
        auto lock = TheSession().state.LockRoster();
        TheSession().state.FindPlayer(kSender, player);
    }
    // White to begin with, because the first pass fills with black.
    TheSession().view->ColorFill(0x00FFFFFF, FALSE);
    DPM_FLOODFILL fill;
    fill.m_pt = {800, 600};
    const std::unique_ptr<DPM_MESSAGE> message = Received(fill);
    std::int64_t i = 0;
    for (auto _ : state) {
        // The colour is changed through the sender's roster pen while the message stays the same:
        // pass 0 fills black over white, pass 1 white over black.
        player->m_pen.lopnColor = (i & 1) ? 0x00FFFFFF : 0x00000000;
        Apply(*TheSession().view, *message);
        Breathe(++i);
    }
    // The player outlives this benchmark, and an even number of passes would leave its pen white
    // for whatever runs next.
    player->m_pen.lopnColor = 0;
    state.SetItemsProcessed(i);
}
void EraseAll_Replay(benchmark::State &state)
{
    DPM_ERASEALL erase;
    std::vector<std::unique_ptr<DPM_MESSAGE>> messages;
    // One message is enough: with a list of one, the index in ReplayAll stays 0.
    messages.push_back(Received(erase));
    ReplayAll(state, messages);
}
void ColorFill_Replay(benchmark::State &state)
{
    DPM_COLORFILL fill;
    fill.m_crColor = 0x00C0C0C0;
    std::vector<std::unique_ptr<DPM_MESSAGE>> messages;
    messages.push_back(Received(fill));
    ReplayAll(state, messages);
}
void WholeCanvas_QImageFill(benchmark::State &state)
{
    QImage &image = const_cast<QImage &>(TheSession().view->Canvas());
    std::int64_t i = 0;
    for (auto _ : state) {
        // With an unsigned argument, fill takes a raw pixel value and not a colour; the top byte
        // is set in both.
        image.fill((i & 1) ? 0xFFFFFFFFu : 0xFF000000u);
        ++i;
    }
    state.SetItemsProcessed(i);
}

} // namespace

BENCHMARK(FreeLine20_Replay);
BENCHMARK(FreeLine20_QPainter);
// The explicit name replaces the one made from the template arguments, so that replay and baseline
// read as a pair.
BENCHMARK(Figure100x80_Replay<false, false>)->Name("RectFrame100x80_Replay");
BENCHMARK(Figure100x80_QPainter<false, false>)->Name("RectFrame100x80_QPainter");
BENCHMARK(Figure100x80_Replay<false, true>)->Name("RectFill100x80_Replay");
BENCHMARK(Figure100x80_QPainter<false, true>)->Name("RectFill100x80_QPainter");
BENCHMARK(Figure100x80_Replay<true, false>)->Name("EllipseFrame100x80_Replay");
BENCHMARK(Figure100x80_QPainter<true, false>)->Name("EllipseFrame100x80_QPainter");
BENCHMARK(Figure100x80_Replay<true, true>)->Name("EllipseFill100x80_Replay");
BENCHMARK(Figure100x80_QPainter<true, true>)->Name("EllipseFill100x80_QPainter");
BENCHMARK(Text_Replay);
BENCHMARK(Text_QPainter);
BENCHMARK(FloodFillCanvas_Replay);
BENCHMARK(EraseAll_Replay);
BENCHMARK(ColorFill_Replay);
BENCHMARK(WholeCanvas_QImageFill);

int main(int argc, char **argv)
{
    // An existing setting wins, so the run can also use a real display. QApplication reads the
    // variable when constructed, so it has to be set before.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Qt has already taken its own options out of argc and argv by now; this call takes out those
    // of the benchmark library.
    benchmark::Initialize(&argc, argv);
    // Needs the application object, because Session creates and shows a widget.
    g_session = std::make_unique<Session>();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_session.reset(); // windows go before the application object
    return 0;
}
