// The session service against a hostile network, on loopback: how long a
// flood of half-open connections keeps real joiners out, how long a flooding
// peer holds back the host's own messages, and how much memory a hostile
// host can make a joiner hold.
//
// Targets: a flooding peer delays the host's own messages by less than
// 100 ms; the joiner's memory stays bounded whatever its host announces.

#include "tests/netplay/Participant.h"

#include "netplay/EnetDirectPlay.h"
#include "netplay/Packets.h"
#include "netplay/Seal.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;
using netplay::wire::Kind;
using nptest::Participant;

// Any value counts, even an empty one, since only the variable's presence is tested. The BENCHMARK
// registrations at the end read this flag during static initialization, which runs top to bottom
// within a file, so it has to stay defined above them.
const bool g_smoke = std::getenv("PALVANE_BENCH_SMOKE") != nullptr;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

std::string HostText(const char *ip, std::uint16_t port)
{
    return std::string(ip) + ":" + std::to_string(port);
}

// Returns null when either the initialization or the opening of the session fails, so callers test
// the pointer before using the host. The address is given twice: as the service's bind address and
// to Initialize.
std::unique_ptr<Participant> OpenHost(const char *ip, std::uint16_t port)
{
    netplay::ServiceOptions o;
    o.bindAddress = ip;
    o.port = port;
    auto host = std::make_unique<Participant>(netplay::CreateEnetDirectPlay(o), "hana");
    if (FAILED(host->Initialize(ip)) || FAILED(host->Host("studio", 10)))
        return nullptr;
    return host;
}

// Resident memory of the calling process alone, in KiB. The six characters of "VmRSS:" are
// skipped, then atol passes over the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
// Without such a line the result is 0.
long RssKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// ---- half-open flood ---------------------------------------------------------

void BM_HalfOpenFloodLockOut(benchmark::State &state)
{
    const char *ip = "127.0.0.95";
    const std::uint16_t port = 47795;
    auto host = OpenHost(ip, port);
    if (!host) {
        state.SkipWithError("host did not open");
        return;
    }
    const int floodPeers = static_cast<int>(state.range(0));
    double lockOut = 0;
    for (auto _ : state) {
        // Connect datagrams from many addresses whose senders never answer
        // the handshake.
        std::vector<ENetHost *> ghosts;
        ENetAddress target{};
        enet_address_set_host_ip(&target, ip);
        target.port = port;
        for (int i = 0; i < floodPeers; ++i) {
            ENetAddress from{};
            const std::string source = "127.0.3." + std::to_string(1 + i % 250);
            enet_address_set_host_ip(&from, source.c_str());
            ENetHost *ghost = enet_host_create(&from, 1, 1, 0, 0);
            if (!ghost)
                continue;
            // This only queues the connect command; the flush puts it on the wire. The ghost is
            // never serviced afterwards, so the host's answer is never acknowledged and the
            // connection stays half open at the host. The ghosts live until the timing is over,
            // which keeps their sockets open throughout.
            enet_host_connect(ghost, &target, 1, 0);
            enet_host_flush(ghost);
            ghosts.push_back(ghost);
        }
        // The clock starts once the whole flood is on its way. The limit is tested only between
        // attempts, so a join begun just before it can still run past it.
        const auto start = Clock::now();
        const auto giveUp = start + std::chrono::seconds(g_smoke ? 15 : 60);
        bool joined = false;
        while (!joined && Clock::now() < giveUp) {
            // A fresh participant per attempt, so nothing of a failed join carries over into the
            // next. It is torn down at the end of the loop body, so the measured time covers the
            // failed attempts and the teardown as well as the join that succeeded.
            Participant joiner(netplay::CreateEnetDirectPlay(), "aki");
            joined = joiner.Join(HostText(ip, port)) == DP_OK;
        }
        lockOut = Seconds(Clock::now() - start);
        for (ENetHost *ghost : ghosts)
            enet_host_destroy(ghost);
        if (!joined)
            state.SkipWithError("no joiner got in");
    }
    state.counters["lockout_s"] = lockOut;
    std::printf("half-open flood of %d: a joiner got in after %.2f s\n", floodPeers, lockOut);
}

// ---- a flooding peer ---------------------------------------------------------

void BM_FloodingPeerDelaysHost(benchmark::State &state)
{
    const char *ip = "127.0.0.96";
    const std::uint16_t port = 47796;
    auto host = OpenHost(ip, port);
    auto reader = std::make_unique<Participant>(netplay::CreateEnetDirectPlay(), "aki");
    if (!host || reader->Join(HostText(ip, port)) != DP_OK) {
        state.SkipWithError("session did not open");
        return;
    }
    std::vector<unsigned char> descBuffer(512);
    DWORD descSize = static_cast<DWORD>(descBuffer.size());
    host->dp->GetSessionDesc(descBuffer.data(), &descSize);
    DPSESSIONDESC2 desc;
    // Copied out rather than read through a cast pointer, because a byte buffer promises no
    // suitable alignment or type. Of the copy only guidInstance is used, which the flooder needs
    // for its join request and its keys.
    std::memcpy(&desc, descBuffer.data(), sizeof desc);

    // Its packets go to the host's player, or to everyone (the host relays
    // them to the same joiner as its own messages).
    const bool toAll = state.range(0) == 1 || state.range(0) == 3;
    const bool reliable = state.range(0) >= 2; // guaranteed, as far as ENet's window lets it
    // Only the reader thread appends here, and the figures are worked out after that thread has
    // been joined, so the vector needs no lock.
    std::vector<double> delaysMs;
    for (auto _ : state) {
        // The flooder joins properly, then sends tiny packets as fast as it can.
        std::atomic<bool> stop{false};
        std::atomic<long> flooded{0};
        std::atomic<bool> ready{false};
        // The flooder speaks the wire protocol over bare ENet, so no participant's own pacing
        // slows it. Its join runs in steps, each started by the host's last message: connect,
        // JoinRequest, KeyShare, JoinConfirm, JoinAccept, CreatePlayer, CreatePlayerReply. The
        // last one brings the player id that ends the loop.
        std::thread flooder([&] {
            ENetHost *h = enet_host_create(nullptr, 1, 1, 0, 0);
            ENetAddress target{};
            enet_address_set_host_ip(&target, ip);
            target.port = port;
            ENetPeer *peer = enet_host_connect(h, &target, 1, netplay::wire::kProtocolVersion);
            ENetEvent ev;
            netplay::Seal seal;
            std::optional<netplay::kx::JoinerHalf> half;
            // Messages go out plain until the seal has been started and sealed from then on, so
            // one helper serves both halves of the join. The moment of seal.Start therefore
            // decides which message is the first sealed one.
            auto send = [&](const std::string &plain, bool reliable) {
                const std::string bytes = seal.Active() ? seal.Sealed(plain) : plain;
                enet_peer_send(
                    peer, 0,
                    enet_packet_create(bytes.data(), bytes.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0));
            };
            DPID me = 0;
            // Bounds the join, and with it the main thread's wait, which polls until ready is set.
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (!me && Clock::now() < deadline) {
                if (enet_host_service(h, &ev, 10) <= 0)
                    continue;
                if (ev.type == ENET_EVENT_TYPE_CONNECT) {
                    // With a deceleration of 0, ENet does not lower its throttle when round trips
                    // lengthen. Otherwise it would start dropping unreliable packets on the
                    // sending side under this load, and the host would see a thinner flood.
                    enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                                 ENET_PEER_PACKET_THROTTLE_SCALE, 0);
                    // The half is kept outside the event loop because FinishJoiner needs it again
                    // when the host's share arrives in a later event.
                    half = netplay::kx::StartJoiner(netplay::kx::Mode::Open, "", desc.guidInstance);
                    netplay::wire::JoinRequest request{netplay::wire::kProtocolVersion, desc.guidInstance,
                                                       nptest::kAppGuid};
                    request.sid = half->sid;
                    request.share = half->share;
                    send(netplay::wire::Encode(request), true);
                } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                    // Has to come before KindOf: once opened, the packet's own data and length are
                    // read as the plain message.
                    if (netplay::Seal::IsSealed(ev.packet->data, ev.packet->dataLength))
                        seal.Open(ev.packet->data, ev.packet->dataLength);
                    const auto kind = netplay::wire::KindOf(ev.packet->data, ev.packet->dataLength);
                    if (kind == Kind::KeyShare) {
                        const auto share = netplay::wire::Decode<netplay::wire::KeyShare>(
                            ev.packet->data, ev.packet->dataLength);
                        const auto keys =
                            netplay::kx::FinishJoiner(*half, "", desc.guidInstance, share->share);
                        // Started before JoinConfirm is sent, so that the confirmation is the
                        // first sealed message. The flag is false at the joiner's end and true at
                        // the host's, as in HostileHost.
                        seal.Start(*keys, false);
                        send(netplay::wire::Encode(netplay::wire::JoinConfirm{keys->joinerConfirm}), true);
                    }
                    if (kind == Kind::JoinAccept)
                        send(netplay::wire::Encode(netplay::wire::CreatePlayer{1, "flood"}), true);
                    if (kind == Kind::CreatePlayerReply)
                        if (auto reply = netplay::wire::Decode<netplay::wire::CreatePlayerReply>(
                                ev.packet->data, ev.packet->dataLength))
                            me = reply->id;
                    enet_packet_destroy(ev.packet);
                }
            }
            ready = true;
            const DPID floodTo = toAll ? DPID_ALLPLAYERS : host->id;
            const std::string tiny = netplay::wire::Encode(netplay::wire::Data{reliable, me, floodTo, "x"});
            while (!stop) {
                for (int i = 0; i < 64; ++i)
                    send(tiny, reliable); // sealed anew each time, as a participant's would be
                // Counts packets handed to ENet, not packets that arrived. Servicing after each
                // batch of 64 sends what is queued and takes in acknowledgements; whatever the
                // host sends back is freed at once, or it would pile up for the whole run.
                flooded += 64;
                while (enet_host_service(h, &ev, 0) > 0)
                    if (ev.type == ENET_EVENT_TYPE_RECEIVE)
                        enet_packet_destroy(ev.packet);
            }
            enet_host_destroy(h);
        });
        while (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

        // The host's own messages, stamped when sent, read as they arrive.
        std::atomic<bool> reading{true};
        // The short wait lets the thread notice that reading has been cleared even when nothing
        // arrives. After each wakeup it empties the queue, because one signal may stand for
        // several messages.
        std::thread readerThread([&] {
            std::vector<unsigned char> buffer(256);
            while (reading) {
                reader->event.Wait(5);
                for (;;) {
                    DPID from = 0, to = 0;
                    // Set anew for every call, since Receive takes the buffer's size in it and
                    // leaves the message's size there.
                    DWORD size = static_cast<DWORD>(buffer.size());
                    if (reader->dp->Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size) != DP_OK)
                        break;
                    // Keeps just the host's stamps: a flood packet carries one byte, not eight,
                    // and comes from another player.
                    if (from == host->id && size == sizeof(std::int64_t)) {
                        std::int64_t sent;
                        std::memcpy(&sent, buffer.data(), sizeof sent);
                        // Sender and reader share one process and so one steady clock, which makes
                        // the difference a true one-way delay. Its ticks are nanoseconds in the
                        // usual Linux libraries: 2,500,000 of them give 2.5 ms.
                        delaysMs.push_back((Clock::now().time_since_epoch().count() - sent) / 1e6);
                    }
                }
            }
        });
        // One message at least every 5 ms apart, so a full run of 4 s sends at most 800 and a
        // smoke run at most 200.
        const auto end = Clock::now() + std::chrono::seconds(g_smoke ? 1 : 4);
        int sent = 0;
        while (Clock::now() < end) {
            std::int64_t now = Clock::now().time_since_epoch().count();
            host->dp->Send(host->id, reader->id, DPSEND_GUARANTEED, &now, sizeof now);
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The order matters: the flood ends first, then the reader goes on for a while, and only
        // then is it stopped. Stopping it together with the flood would lose the messages held
        // back longest, and the worst delay would look better than it was.
        stop = true;
        flooder.join();
        std::this_thread::sleep_for(std::chrono::seconds(g_smoke ? 1 : 6)); // what is late still lands
        reading = false;
        readerThread.join();
        state.counters["flooded_packets"] = static_cast<double>(flooded);
        state.counters["host_messages"] = sent;
    }
    std::sort(delaysMs.begin(), delaysMs.end());
    // Indexes into the sorted delays: 800 samples give 400 for the median and 792 for p99. The
    // integer division keeps both below the size, and with nothing received all three figures are
    // 0, which the printed count of arrivals makes plain.
    const double p50 = delaysMs.empty() ? 0 : delaysMs[delaysMs.size() / 2];
    const double p99 = delaysMs.empty() ? 0 : delaysMs[delaysMs.size() * 99 / 100];
    const double worst = delaysMs.empty() ? 0 : delaysMs.back();
    state.counters["delay_p50_ms"] = p50;
    state.counters["delay_p99_ms"] = p99;
    state.counters["delay_max_ms"] = worst;
    std::printf(
        "flooding peer (to %s%s): the host's own messages waited median %.1f ms, p99 %.1f ms, worst %.1f ms "
        "(%zu arrived; target < 100 ms)\n",
        toAll ? "everyone" : "the host", reliable ? ", guaranteed" : "", p50, p99, worst, delaysMs.size());
}

// ---- a hostile host ----------------------------------------------------------

// Runs in a child process: answers the search and the join like a host,
// then announces `players` silent players, 255-byte names each.
[[noreturn]] void HostileHost(const char *ip, std::uint16_t port, int players)
{
    enet_initialize();
    ENetAddress address{};
    enet_address_set_host_ip(&address, ip);
    address.port = port;
    ENetHost *h = enet_host_create(&address, 4, 1, 0, 0);
    // Static because ENet's intercept is a plain function pointer: the lambda can capture nothing,
    // yet it has to reach the session's description.
    static netplay::SessionInfo s_info{netplay::NewGuid(), nptest::kAppGuid, 0, 0, "trap"};
    // ENet calls this for every datagram before parsing it. Returning 1 marks the datagram as
    // handled, while 0 passes it on to ENet, so searches and connections share one socket. The
    // request's nonce is sent back in the reply.
    h->intercept = [](ENetHost *host, ENetEvent *) -> int {
        const auto request = netplay::wire::DecodeEnumRequest(host->receivedData, host->receivedDataLength);
        if (!request)
            return 0;
        const std::string reply = netplay::wire::EncodeEnumReply({request->nonce, s_info, 1});
        ENetBuffer b{const_cast<char *>(reply.data()), reply.size()};
        enet_socket_send(host->socket, &host->receivedAddress, &b, 1);
        return 1;
    };
    // At 200,000 players the names alone come to 51,000,000 bytes, about 48.6 MiB, which gives a
    // scale for the joiner's growth.
    const std::string name(255, 'n');
    int announced = 0;
    ENetPeer *joiner = nullptr;
    // One seal for the whole process, so this host can serve a single joiner. Each iteration forks
    // a new child, which begins with an unstarted seal.
    static netplay::Seal s_seal;
    auto post = [](ENetPeer *to, const std::string &plain) {
        const std::string bytes = s_seal.Active() ? s_seal.Sealed(plain) : plain;
        enet_peer_send(to, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
    };
    // Lets the child end by itself should the parent die before killing it.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    ENetEvent ev;
    while (Clock::now() < deadline) {
        // Does not wait while announcements are still to be sent; otherwise it sleeps up to 5 ms
        // for the next event instead of spinning.
        while (enet_host_service(h, &ev, joiner && announced < players ? 0 : 5) > 0) {
            if (ev.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            if (netplay::Seal::IsSealed(ev.packet->data, ev.packet->dataLength))
                s_seal.Open(ev.packet->data, ev.packet->dataLength);
            const auto kind = netplay::wire::KindOf(ev.packet->data, ev.packet->dataLength);
            std::string reply;
            if (kind == Kind::JoinRequest) {
                const auto r =
                    netplay::wire::Decode<netplay::wire::JoinRequest>(ev.packet->data, ev.packet->dataLength);
                const auto half = netplay::kx::AnswerJoiner(r->mode, "", s_info.instance, r->sid, r->share);
                // Posted before the seal is started, so it goes out plain: the joiner cannot
                // derive its keys until it has read this share.
                post(ev.peer, netplay::wire::Encode(netplay::wire::KeyShare{half->share}));
                s_seal.Start(half->keys, true);
            } else if (kind == Kind::JoinConfirm) {
                reply = netplay::wire::Encode(netplay::wire::JoinAccept{s_info});
            } else if (auto request = netplay::wire::Decode<netplay::wire::CreatePlayer>(
                           ev.packet->data, ev.packet->dataLength))
                reply = netplay::wire::Encode(
                    netplay::wire::CreatePlayerReply{request->tag, DP_OK, 0x5150, 0, request->name});
            // Announcing starts only after the joiner has asked for its player. The reply is
            // queued below, in this same pass, so it goes out ahead of the first PlayerAdded.
            if (kind == Kind::CreatePlayer)
                joiner = ev.peer;
            enet_packet_destroy(ev.packet);
            if (!reply.empty())
                post(ev.peer, reply);
        }
        // A few hundred at a time, as fast as the link takes them.
        for (int i = 0; joiner && announced < players && i < 256 && joiner->reliableDataInTransit < 1000000;
             ++i, ++announced) {
            // Every announcement has its own id, counted up from 0x10000: the third is 0x10002. A
            // pass queues at most 256, and none while 1,000,000 bytes or more await
            // acknowledgement, which keeps the backlog in this process small.
            post(joiner, netplay::wire::Encode(netplay::wire::PlayerAdded{
                             static_cast<DPID>(0x10000 + announced), 0, false, name}));
        }
        enet_host_flush(h);
    }
    // Skips the exit handlers and the flushing of stdio buffers that the child inherited through
    // fork, which would otherwise run or print a second time.
    _exit(0);
}

// The callback returns TRUE through the comma operator so that the enumeration goes on to the end;
// FALSE would stop it at the first player.
int PlayerCount(IDirectPlay4A *dp)
{
    int n = 0;
    dp->EnumPlayers(
        nullptr,
        [](DPID, DWORD, const DPNAME *, DWORD, void *c) -> BOOL { return ++*static_cast<int *>(c), TRUE; },
        &n, 0);
    return n;
}

void BM_HostileHostMemory(benchmark::State &state)
{
    const char *ip = "127.0.0.97";
    const std::uint16_t port = 47797;
    const int players = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The hostile host gets its own process so that its memory stays out of the figures, as
        // RssKib reads the calling process only. HostileHost never returns, so the child cannot
        // fall through into the benchmark loop.
        const pid_t child = fork();
        if (child == 0)
            HostileHost(ip, port, players);
        // Taken before the joiner exists, so the growth includes what the service itself needs,
        // not just the announced players.
        const long before = RssKib();
        Participant joiner(netplay::CreateEnetDirectPlay(), "aki");
        if (joiner.Join(HostText(ip, port)) != DP_OK) {
            state.SkipWithError("could not join the hostile host");
        } else {
            // Until everything is announced, the session is lost, or
            // nothing more comes.
            int held = 0;
            // Restarted whenever the number of players changes, up or down, so a slow but steady
            // stream is followed to its end and only three seconds without change stop the loop.
            auto lastChange = Clock::now();
            bool lost = false;
            while (!lost && held < players + 2 && Clock::now() - lastChange < std::chrono::seconds(3)) {
                joiner.WaitFor([] { return false; }, 50);
                lost = joiner.CountSystem(DPSYS_SESSIONLOST, 0) > 0;
                const int now = PlayerCount(joiner.dp);
                if (now != held) {
                    held = now;
                    lastChange = Clock::now();
                }
            }
            // Read while the joiner is still alive and holding its players. The value is in KiB,
            // hence the division by 1024 below: 51,200 becomes 50.0 MiB.
            const long grown = RssKib() - before;
            state.counters["players_held"] = held;
            state.counters["rss_growth_mib"] = grown / 1024.0;
            std::printf("hostile host announcing %d players: the joiner held %d, grew by %.1f MiB%s\n",
                        players, held, grown / 1024.0, lost ? ", and reported the session lost" : "");
        }
        // The child would otherwise keep running until its own deadline. Waiting for it reaps the
        // process and makes sure its port is free before another iteration binds the same address.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

// The hostile host first: it forks, which wants no other threads around.
BENCHMARK(BM_HostileHostMemory)->Arg(g_smoke ? 5000 : 200000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfOpenFloodLockOut)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);
// The argument combines two choices: 0 floods the host's player and 1 everyone, both unreliably; 2
// and 3 do the same with guaranteed packets.
BENCHMARK(BM_FloodingPeerDelaysHost)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

// Written out instead of BENCHMARK_MAIN because the benchmarks create bare ENet hosts of their
// own, and ENet is to be initialized before that. Initialize takes the flags it knows out of argv,
// so whatever is left afterwards is reported as unrecognized.
int main(int argc, char **argv)
{
    enet_initialize();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
