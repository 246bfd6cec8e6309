// Painting together on loopback: a host, a participant that draws, and a
// participant whose session engine receives the strokes and replays them on
// its canvas (engine worker -> session event -> committed picture -> shown
// canvas), beside a plain participant that only reads what the session
// service relays. The strokes go through the host's one order.
//
// Figures: latency from a stroke's send at the drawer to the end of its
// replay at the receiver (median and p99), and the rate of strokes the
// receiver replays without falling behind; each beside the service's own
// relayed latency and rate measured in the same run.
//
// And the processor time the whole session (every participant here, all
// their threads) spends per ordered message, with its packets sealed and,
// in the same run, unsealed.
//
// Targets: replay p99 at most 5 ms; at least 20,000 replayed messages a
// second; sealed, at most 1.2 times the processor time per message.

#include "tests/netplay/Participant.h"
#include "tests/session/SearchingEngine.h"

#include "canvas/Vok3View.h"
#include "netplay/EnetDirectPlay.h"
#include "protocol/DrawMessages.h"
#include "protocol/MessageQueue.h"
#include "protocol/Player.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <QApplication>
#include <QElapsedTimer>

#include <time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

const bool g_smoke = std::getenv("PALVANE_BENCH_SMOKE") != nullptr;
const int kLatencySamples = g_smoke ? 30 : 2000;
const int kRateMessages = std::getenv("PALVANE_BENCH_RATE") ? std::atoi(std::getenv("PALVANE_BENCH_RATE")) : g_smoke ? 2000 : 60000;
constexpr int kInFlight = 16000; // strokes sent and not yet replayed, at most (under the reader's 32768)
const char *const kHostAddress = "127.0.0.93";
constexpr std::uint16_t kPort = 47793;

std::map<std::string, double> g_results;

double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The receiving participant's window: pops each queued message and replays
// drawing operations on the canvas, as the main window does.
class ReplayWindow : public QObject
{
public:
    explicit ReplayWindow(CVok3View &view) : m_view(view) {}
    bool event(QEvent *event) override
    {
        if (event->type() != CSessionEvent::EventType())
            return QObject::event(event);
        auto *session = static_cast<CSessionEvent *>(event);
        if (session->Code() == SE_MESSAGE_QUEUED) {
            for (CReceivedMessage &received : session->Messages()) {
                if (received.message && !received.own && DpmIsCanvasType(received.message->m_nType)) {
                    m_view.ApplyReceived(received.message.get(), received.from);
                    ++applied;
                }
            }
        }
        return true;
    }
    long long applied = 0;

private:
    CVok3View &m_view;
};

struct Session {
    // `sealed` false: every participant's packets go unsealed (only to
    // weigh what sealing costs).
    explicit Session(bool sealed = true, std::uint16_t port = kPort) : m_factory(Options(sealed))
    {
        netplay::SetServiceFactory(&m_factory); // the receiving engine's service
        g_pAppState = &state;
        g_localPlayer = CVPlayer("receiver");
        netplay::ServiceOptions options = Options(sealed);
        options.bindAddress = kHostAddress;
        options.port = port;
        host = std::make_unique<nptest::Participant>(netplay::CreateEnetDirectPlay(options), "host");
        drawer =
            std::make_unique<nptest::Participant>(netplay::CreateEnetDirectPlay(Options(sealed)), "drawer");
        plain =
            std::make_unique<nptest::Participant>(netplay::CreateEnetDirectPlay(Options(sealed)), "plain");
        const std::string target = std::string(kHostAddress) + ":" + std::to_string(port);
        ok = host->Initialize(kHostAddress) == DP_OK && host->Host("bench", 0) == DP_OK &&
             drawer->Join(target) == DP_OK && plain->Join(target) == DP_OK;
        view.CreateCanvas(1600, 1200);
        view.OnInitialUpdate();
        // The receiver's canvas follows the order: others' strokes go into
        // its committed picture and on to the shown one.
        view.BeginOrdered(g_localPlayer);
        engine = std::make_unique<SearchingEngine>(&window, 5000);
        ok = ok && engine->CreateDirectPlay() &&
             engine->OpenSession(DPSPGUID_TCPIP, target, 93, 3, FALSE) == DP_OK && engine->CreateLocalPlayer();
        auto drawerRecord = std::make_unique<CVPlayer>("drawer", drawer->id);
        drawerRecord->m_pen.lopnWidth.x = 1;
        state.AddPlayer(std::move(drawerRecord));
        // The drawer may send once it knows both receivers.
        ok = ok && drawer->WaitFor([&] {
            return drawer->CountSystem(DPSYS_CREATEPLAYERORGROUP, LocalId()) == 1 &&
                   drawer->CountSystem(DPSYS_CREATEPLAYERORGROUP, plain->id) == 1;
        });
        if (!ok)
            std::fprintf(stderr, "session setup failed\n");
    }
    ~Session()
    {
        engine.reset();
        host.reset();
        drawer.reset();
        plain.reset();
        netplay::SetServiceFactory(nullptr);
        g_pAppState = nullptr;
    }
    static netplay::ServiceOptions Options(bool sealed)
    {
        netplay::ServiceOptions options;
        options.sealPackets = sealed;
        return options;
    }
    DPID LocalId() const { return state.LocalPlayerCopy().m_dpid; }

    // One 20-pixel free-line segment, the next along a zig-zag.
    std::string Segment()
    {
        DPM_FREELINEB segment;
        step = (step + 1) % 60;
        segment.m_pt = {static_cast<std::int16_t>(100 + (step % 2) * 20), static_cast<std::int16_t>(100 + step * 10)};
        const auto bytes = segment.Serialize();
        return std::string(bytes.begin(), bytes.end());
    }
    // Canvas messages always go through the host's one order.
    bool Send()
    {
        std::string bytes = Segment();
        const HRESULT hr = drawer->dp->Send(drawer->id, 0, DPSEND_GUARANTEED | DPSEND_ORDERED, bytes.data(),
                                            static_cast<DWORD>(bytes.size()));
        if (hr != DP_OK && lastRefusal != hr)
            std::fprintf(stderr, "send refused: %08x\n", static_cast<unsigned>(lastRefusal = hr));
        return hr == DP_OK;
    }
    // Reads what waits for `p`; returns the player messages read.
    static int Drain(nptest::Participant &p)
    {
        int n = 0;
        char buffer[256];
        for (;;) {
            DPID from = 0, to = 0;
            DWORD size = sizeof(buffer);
            if (p.dp->Receive(&from, &to, DPRECEIVE_ALL, buffer, &size) != DP_OK)
                return n;
            n += from != 0;
        }
    }
    // The host reads what it gets too, as its program would; plain counts.
    int DrainPlain()
    {
        Drain(*host);
        return Drain(*plain);
    }

    netplay::EnetServiceFactory m_factory;
    CVAppState state;
    CVok3View view;
    ReplayWindow window{view};
    std::unique_ptr<SearchingEngine> engine;
    std::unique_ptr<nptest::Participant> host, drawer, plain;
    int step = 0;
    HRESULT lastRefusal = DP_OK;
    bool ok = false;
};

std::unique_ptr<Session> g_session;

void BM_StrokeLatency(benchmark::State &state)
{
    Session &s = *g_session;
    if (!s.ok) {
        state.SkipWithError("no session");
        return;
    }
    std::vector<double> replayed, relayed;
    for (auto _ : state) {
        for (int i = 0; i < kLatencySamples; ++i) {
            const long long before = s.window.applied;
            int plainGot = 0;
            const auto start = Clock::now();
            s.Send();
            Clock::time_point plainAt{}, replayAt{};
            const auto deadline = start + std::chrono::seconds(1);
            while ((plainGot == 0 || s.window.applied == before) && Clock::now() < deadline) {
                if (plainGot == 0 && (plainGot = s.DrainPlain()) > 0)
                    plainAt = Clock::now();
                QCoreApplication::processEvents();
                if (s.window.applied != before && replayAt == Clock::time_point{})
                    replayAt = Clock::now();
            }
            if (replayAt != Clock::time_point{})
                replayed.push_back(Micros(replayAt - start));
            if (plainAt != Clock::time_point{})
                relayed.push_back(Micros(plainAt - start));
        }
    }
    g_results["replay_median_us"] = state.counters["replay_median_us"] = Percentile(replayed, 0.5);
    g_results["replay_p99_us"] = state.counters["replay_p99_us"] = Percentile(replayed, 0.99);
    g_results["relay_median_us"] = state.counters["relay_median_us"] = Percentile(relayed, 0.5);
    g_results["relay_p99_us"] = state.counters["relay_p99_us"] = Percentile(relayed, 0.99);
    g_results["latency_lost"] = kLatencySamples - static_cast<double>(replayed.size());
}

// Sends `n` strokes as fast as the receiver replays them; what was
// replayed and relayed, and when the plain reader had them all.
struct RateRun {
    long long replayed = 0;
    long long relayed = 0;
    int sent = 0;
    double seconds = 0;
    double relaySeconds = 0;
};
RateRun RunStrokes(Session &s, int n)
{
    RateRun run;
    s.DrainPlain();
    const long long base = s.window.applied;
    Clock::time_point plainDone{};
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(60);
    while ((s.window.applied - base < n || run.relayed < n) && Clock::now() < deadline) {
        while (run.sent < n && run.sent - (s.window.applied - base) < kInFlight && s.Send())
            ++run.sent;
        run.relayed += s.DrainPlain();
        if (run.relayed >= n && plainDone == Clock::time_point{})
            plainDone = Clock::now();
        QCoreApplication::processEvents();
    }
    run.replayed = s.window.applied - base;
    if (run.replayed < n || run.relayed < n)
        std::fprintf(stderr, "rate run stopped: sent %d, replayed %lld, relayed %lld\n", run.sent,
                     run.replayed, run.relayed);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.relaySeconds =
        plainDone == Clock::time_point{} ? 0 : std::chrono::duration<double>(plainDone - start).count();
    return run;
}

void BM_ReplayRate(benchmark::State &state)
{
    Session &s = *g_session;
    if (!s.ok) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        const RateRun run = RunStrokes(s, kRateMessages);
        g_results["replay_rate"] = state.counters["replay_rate"] =
            static_cast<double>(run.replayed) / run.seconds;
        g_results["relay_rate"] = state.counters["relay_rate"] =
            run.relaySeconds == 0 ? 0 : static_cast<double>(run.relayed) / run.relaySeconds;
        g_results["rate_lost"] = kRateMessages - static_cast<double>(run.replayed);
    }
}

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Processor time per stroke of a session of its own, sealed or not: the
// drawer, the host, the plain reader and the replaying engine, all here.
double CpuPerStroke(bool sealed, std::uint16_t port)
{
    Session s(sealed, port);
    if (!s.ok)
        return 0;
    RunStrokes(s, kRateMessages / 10); // warm
    const double before = ProcessCpuSeconds();
    const RateRun run = RunStrokes(s, kRateMessages);
    return run.replayed > 0 ? (ProcessCpuSeconds() - before) / static_cast<double>(run.replayed) * 1e6 : 0;
}

BENCHMARK(BM_StrokeLatency)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayRate)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    g_session = std::make_unique<Session>();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto r = [](const char *k) { return g_results.count(k) ? g_results[k] : 0.0; };
    std::printf("\nstroke latency, send to end of replay: median %.0f us, p99 %.0f us (target p99 <= 5000 us)\n",
                r("replay_median_us"), r("replay_p99_us"));
    std::printf("  beside the service's relayed latency: median %.0f us, p99 %.0f us\n", r("relay_median_us"),
                r("relay_p99_us"));
    std::printf("replayed strokes: %.0f per second (target >= 20000), relayed by the service: %.0f per second\n",
                r("replay_rate"), r("relay_rate"));
    std::printf("strokes not replayed: %.0f of the latency samples, %.0f of the rate run\n", r("latency_lost"),
                r("rate_lost"));
    g_session.reset();
    // Sealed and unsealed in turn, twice, so that neither gets the quieter machine.
    double sealedUs = 0, plainUs = 0;
    for (int round = 0; round < 2; ++round) {
        sealedUs += CpuPerStroke(true, kPort + 1) / 2;
        plainUs += CpuPerStroke(false, kPort + 2) / 2;
    }
    std::printf("processor time per stroke, whole session: sealed %.2f us, unsealed %.2f us: %.2f times "
                "(target <= 1.2)\n",
                sealedUs, plainUs, plainUs > 0 ? sealedUs / plainUs : 0.0);
    return 0;
}
