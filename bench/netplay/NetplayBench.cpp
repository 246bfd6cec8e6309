// Raw ENet between two hosts on loopback beside the session service's
// relayed path (joiner -> host -> joiner), for 16-byte messages, guaranteed
// and not: median latency and throughput. Prints the ratios at the end.
//
// Targets: relayed median latency at most 2x the raw one-hop round trip;
// at least 20,000 guaranteed 16-byte messages per second relayed from one
// joiner to another with none lost.

#include "tests/netplay/Participant.h"

#include "netplay/EnetDirectPlay.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

const bool g_smoke = std::getenv("PALVANE_BENCH_SMOKE") != nullptr;
const int kLatencySamples = g_smoke ? 50 : 3000;
const int kThroughputMessages = g_smoke ? 2000 : 100000;
constexpr std::size_t kMessageSize = 16;
// Unreliable messages in flight at most (sent, not yet counted).
constexpr int kUnreliableWindow = 2000;

std::map<std::string, double> g_results; // by benchmark name

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// ---- raw ENet: a client and a server thread that echoes or counts ---------

class RawPair
{
public:
    RawPair()
    {
        enet_initialize();
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.90");
        address.port = 47790;
        m_server = enet_host_create(&address, 1, 1, 0, 0);
        m_client = enet_host_create(nullptr, 1, 1, 0, 0);
        m_peer = enet_host_connect(m_client, &address, 1, 0);
        m_thread = std::thread([this] { Serve(); });
        ENetEvent ev;
        while (enet_host_service(m_client, &ev, 10) >= 0 && ev.type != ENET_EVENT_TYPE_CONNECT) {
        }
        // The same throttle setting as the service, so both sides get the
        // same treatment of unreliable packets.
        enet_peer_throttle_configure(m_peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                     ENET_PEER_PACKET_THROTTLE_SCALE, 0);
    }
    ~RawPair()
    {
        m_stop = true;
        m_thread.join();
        enet_host_destroy(m_client);
        enet_host_destroy(m_server);
    }
    void Send(bool reliable)
    {
        const char body[kMessageSize] = {};
        enet_peer_send(m_peer, 0,
                       enet_packet_create(body, sizeof body, reliable ? ENET_PACKET_FLAG_RELIABLE : 0));
    }
    // Sends one message and waits for its echo.
    bool RoundTrip(bool reliable)
    {
        m_echo = true;
        Send(reliable);
        enet_host_flush(m_client);
        ENetEvent ev;
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < deadline) {
            if (enet_host_service(m_client, &ev, 1) > 0 && ev.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(ev.packet);
                return true;
            }
        }
        return false;
    }
    // Sends `count` messages; returns how many the server counted.
    int Stream(int count, bool reliable)
    {
        m_echo = false;
        m_counted = 0;
        ENetEvent ev;
        for (int i = 0; i < count; ++i) {
            Send(reliable);
            if (i % 64 == 63)
                while (enet_host_service(m_client, &ev, 0) > 0) {
                }
            // Unreliable messages are sent no faster than they are taken,
            // or the sockets' buffers overflow and the test measures that.
            while (!reliable && i - m_counted > kUnreliableWindow)
                enet_host_service(m_client, &ev, 0);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (m_counted < count && Clock::now() < deadline)
            enet_host_service(m_client, &ev, 1);
        return m_counted;
    }

private:
    void Serve()
    {
        ENetEvent ev;
        while (!m_stop) {
            if (enet_host_service(m_server, &ev, 1) <= 0)
                continue;
            if (ev.type == ENET_EVENT_TYPE_CONNECT)
                enet_peer_throttle_configure(ev.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                             ENET_PEER_PACKET_THROTTLE_SCALE, 0);
            if (ev.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            if (m_echo) {
                enet_peer_send(ev.peer, 0,
                               enet_packet_create(ev.packet->data, ev.packet->dataLength, ev.packet->flags));
                enet_host_flush(m_server);
            } else {
                ++m_counted;
            }
            enet_packet_destroy(ev.packet);
        }
    }
    ENetHost *m_server, *m_client;
    ENetPeer *m_peer;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_echo{true};
    std::atomic<int> m_counted{0};
};

// ---- the service: a host and two joiners ----------------------------------

struct Session {
    Session()
    {
        netplay::ServiceOptions o;
        o.bindAddress = "127.0.0.91";
        o.port = 47791;
        host = std::make_unique<nptest::Participant>(netplay::CreateEnetDirectPlay(o), "host");
        a = std::make_unique<nptest::Participant>(netplay::CreateEnetDirectPlay(), "a");
        b = std::make_unique<nptest::Participant>(netplay::CreateEnetDirectPlay(), "b");
        ok = host->Initialize("127.0.0.91") == DP_OK && host->Host("bench", 0) == DP_OK &&
             a->Join("127.0.0.91:47791") == DP_OK && b->Join("127.0.0.91:47791") == DP_OK;
        // a may send to b only once it knows b.
        ok = ok && a->WaitFor([&] { return a->CountSystem(DPSYS_CREATEPLAYERORGROUP, b->id) == 1; });
        Drain(*b);
    }
    // Reads whatever b has waiting; returns the number of player messages.
    static int Drain(nptest::Participant &p)
    {
        int n = 0;
        char buffer[256];
        for (;;) {
            DPID from = 0, to = 0;
            DWORD size = sizeof buffer;
            if (p.dp->Receive(&from, &to, DPRECEIVE_ALL, buffer, &size) != DP_OK)
                return n;
            n += from != DPID_SYSMSG;
        }
    }
    std::unique_ptr<nptest::Participant> host, a, b;
    bool ok = false;
};

Session &TheSession()
{
    static Session session;
    return session;
}
RawPair &ThePair()
{
    static RawPair pair;
    return pair;
}

// One relayed message from a to b, timed from Send until b has read it
// (waiting on its receive event as the engine's worker does).
bool RelayOnce(Session &s, bool reliable)
{
    char body[kMessageSize] = {};
    if (s.a->dp->Send(s.a->id, s.b->id, reliable ? DPSEND_GUARANTEED : 0, body, sizeof body) != DP_OK)
        return false;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
        if (Session::Drain(*s.b) > 0)
            return true;
        s.b->event.Wait(100);
    }
    return false;
}

// Raw round trips and relayed one-way trips taken in turn, so that both see
// the same machine: the ratio is not skewed by load that comes and goes.
void BM_Latency(benchmark::State &state)
{
    const bool reliable = state.range(0);
    RawPair &pair = ThePair();
    Session &s = TheSession();
    if (!s.ok) {
        state.SkipWithError("session did not open");
        return;
    }
    std::vector<double> raw, relayed;
    for (auto _ : state) {
        for (int i = 0; i < kLatencySamples; ++i) {
            auto t0 = Clock::now();
            if (!pair.RoundTrip(reliable)) {
                state.SkipWithError("echo lost");
                return;
            }
            raw.push_back(Micros(Clock::now() - t0));
            t0 = Clock::now();
            if (!RelayOnce(s, reliable)) {
                state.SkipWithError("relayed message lost or refused");
                return;
            }
            relayed.push_back(Micros(Clock::now() - t0));
        }
    }
    const std::string kind = reliable ? "guaranteed" : "unguaranteed";
    state.counters["raw_rtt_median_us"] = g_results["raw_rtt_" + kind] = Median(raw);
    state.counters["relayed_median_us"] = g_results["relay_latency_" + kind] = Median(relayed);
}

void BM_RawEnetThroughput(benchmark::State &state)
{
    const bool reliable = state.range(0);
    RawPair &pair = ThePair();
    double rate = 0;
    int lost = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int got = pair.Stream(kThroughputMessages, reliable);
        rate = got / std::chrono::duration<double>(Clock::now() - t0).count();
        lost = kThroughputMessages - got;
    }
    state.counters["msgs_per_s"] = rate;
    state.counters["lost"] = lost;
    g_results[reliable ? "raw_rate_guaranteed" : "raw_rate_unguaranteed"] = rate;
}

void BM_RelayedThroughput(benchmark::State &state)
{
    const bool reliable = state.range(0);
    Session &s = TheSession();
    if (!s.ok) {
        state.SkipWithError("session did not open");
        return;
    }
    double rate = 0;
    int lost = 0;
    char body[kMessageSize] = {};
    for (auto _ : state) {
        std::atomic<int> received{0};
        std::atomic<bool> sendingDone{false};
        const auto t0 = Clock::now();
        Clock::time_point last = t0;
        std::thread reader([&] {
            // Until all arrived, or nothing more came for a while after the
            // last send (what is left then was lost).
            auto quietSince = Clock::now();
            while (received < kThroughputMessages) {
                s.b->event.Wait(20);
                const int n = Session::Drain(*s.b);
                if (n > 0) {
                    received += n;
                    last = Clock::now();
                    quietSince = last;
                } else if (sendingDone && Clock::now() - quietSince > std::chrono::seconds(3)) {
                    break;
                }
            }
        });
        for (int i = 0; i < kThroughputMessages; ++i) {
            HRESULT hr;
            while ((hr = s.a->dp->Send(s.a->id, s.b->id, reliable ? DPSEND_GUARANTEED : 0, body,
                                       sizeof body)) == DPERR_BUSY)
                std::this_thread::yield();
            if (hr != DP_OK) {
                state.SkipWithError("send refused");
                sendingDone = true;
                reader.join();
                return;
            }
            while (!reliable && i - received > kUnreliableWindow)
                std::this_thread::yield();
        }
        sendingDone = true;
        reader.join();
        rate = received / std::chrono::duration<double>(last - t0).count();
        lost = kThroughputMessages - received;
    }
    state.counters["msgs_per_s"] = rate;
    state.counters["lost"] = lost;
    g_results[reliable ? "relay_rate_guaranteed" : "relay_rate_unguaranteed"] = rate;
    g_results[reliable ? "relay_lost_guaranteed" : "relay_lost_unguaranteed"] = lost;
}

BENCHMARK(BM_Latency)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawEnetThroughput)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayedThroughput)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void PrintRatios()
{
    auto r = [](const char *k) { return g_results.count(k) ? g_results[k] : 0.0; };
    std::printf("\n16-byte messages, loopback (%d latency samples, %d messages per throughput run)\n",
                kLatencySamples, kThroughputMessages);
    for (const char *kind : {"guaranteed", "unguaranteed"}) {
        const std::string k = kind;
        const double raw = r(("raw_rtt_" + k).c_str());
        const double relay = r(("relay_latency_" + k).c_str());
        std::printf("%-13s raw round trip %.1f us, relayed one-way %.1f us: ratio %.2f (target <= 2)\n", kind,
                    raw, relay, raw > 0 ? relay / raw : 0.0);
        const double rawRate = r(("raw_rate_" + k).c_str());
        const double relayRate = r(("relay_rate_" + k).c_str());
        std::printf("%-13s raw %.0f msg/s, relayed %.0f msg/s (lost %.0f): ratio %.2f%s\n", kind, rawRate,
                    relayRate, r(("relay_lost_" + k).c_str()), rawRate > 0 ? relayRate / rawRate : 0.0,
                    k == "guaranteed" ? " (target >= 20000 msg/s, none lost)" : "");
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintRatios();
    benchmark::Shutdown();
    return 0;
}
