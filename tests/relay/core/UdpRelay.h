#pragma once

// A UDP relay that stands between the participants of a session and their
// host on loopback and treats the datagrams as a bad network would: it loses,
// delays, duplicates and reorders them, by a seed, so that a run can be told
// again, and it may carry each client's datagrams no faster than a slow link
// with a router's bounded queue in front of it. Each client address gets its own socket toward the host, so the host
// sees one peer per client, as it would without the relay.
//
// The relay owns no thread: its owner calls Poll() in a loop (the udp_relay
// program, or a test beside its own sockets).

#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace udprelay
{

struct Faults {
    double lossPercent = 0;    // each datagram is dropped with this chance
    int delayMs = 0;           // each one waits this long ...
    int jitterMs = 0;          // ... give or take up to this much, uniformly
    double dupPercent = 0;     // a second copy is sent with this chance
    double reorderPercent = 0; // a datagram is held back long enough for later ones to overtake it
    std::uint32_t seed = 1;
    // Each client's link, each way, carries this many kbit/s (0: no limit),
    // counting the IP and UDP headers; what arrives while `queueBytes` wait
    // for it is dropped, as a home router's queue drops it. The delay and
    // jitter come after the link.
    double rateKbit = 0;
    std::size_t queueBytes = 256 * 1024;
};

// A link of limited rate behind a bounded queue: when each datagram given
// to it has gone through, or that it was dropped.
class RateLink
{
public:
    using Clock = std::chrono::steady_clock;
    // Bytes a datagram costs on the link beyond its payload (IPv4 and UDP).
    static constexpr std::size_t kHeaderBytes = 28;
    // The moment `size` payload bytes arriving `now` have left the link, or
    // nothing when its queue has no room for them.
    std::optional<Clock::time_point> Take(Clock::time_point now, std::size_t size, double rateKbit,
                                          std::size_t queueBytes);
    std::size_t Queued() const { return m_queued; }

private:
    Clock::time_point m_freeAt{};
    std::deque<std::pair<Clock::time_point, std::size_t>> m_waiting; // when each leaves, its cost
    std::size_t m_queued = 0;
};

// "a.b.c.d:port" (IPv4 only), or nothing.
std::optional<sockaddr_in> ParseEndpoint(const std::string &text);
std::string EndpointText(const sockaddr_in &address);

struct RelayStats {
    std::uint64_t received = 0; // datagrams read, both directions
    std::uint64_t lost = 0;
    std::uint64_t overflowed = 0; // of those lost: no room in a link's queue
    std::uint64_t duplicated = 0;
    std::uint64_t reordered = 0;
    std::uint64_t sent = 0;
    // What came in each way, as datagrams and their UDP payload bytes.
    std::uint64_t toHostDatagrams = 0;
    std::uint64_t toHostBytes = 0;
    std::uint64_t toClientDatagrams = 0;
    std::uint64_t toClientBytes = 0;
};

class UdpRelay
{
public:
    using Clock = std::chrono::steady_clock;
    // More clients than a test ever has; the relay refuses new ones beyond it
    // rather than running out of sockets.
    static constexpr std::size_t kMaxClients = 64;

    UdpRelay(const sockaddr_in &listen, const sockaddr_in &upstream, const Faults &faults);
    ~UdpRelay();
    UdpRelay(const UdpRelay &) = delete;
    UdpRelay &operator=(const UdpRelay &) = delete;

    // Binds the listening socket; false (and why in `error`) when it cannot.
    bool Open(std::string *error = nullptr);
    // The address clients send to (its port is known once open, even when 0 was asked).
    sockaddr_in ListenAddress() const { return m_listen; }

    // Waits up to `timeoutMs` for datagrams or the next one due, forwards
    // what is due, and returns. `extra` descriptors are polled alongside and
    // their revents filled in, for the owner's own input.
    void Poll(int timeoutMs, pollfd *extra = nullptr, std::size_t extraCount = 0);

    // Drops every datagram of a direction until blocked no more, as a link
    // that goes down does (both ways, or one: toward the host or the clients).
    void Block(bool toHost, bool toClients)
    {
        m_blockToHost = toHost;
        m_blockToClients = toClients;
    }

    const RelayStats &Stats() const { return m_stats; }
    // Sees every datagram as it comes in, either way, before its fate is
    // drawn: a capture of the session's traffic.
    using Tap = std::function<void(bool toHost, const char *data, std::size_t size)>;
    void SetTap(Tap tap) { m_tap = std::move(tap); }
    std::size_t Clients() const { return m_clients.size(); }
    std::size_t InFlight() const { return m_queue.size(); }

private:
    struct Client {
        int socket = -1; // toward the host, bound to the listening address
        sockaddr_in address{};
        std::mt19937 toHost;   // the fates of this client's datagrams, each direction its own
        std::mt19937 toClient;
        RateLink upLink; // toward the host
        RateLink downLink;
    };
    struct Pending {
        Clock::time_point due;
        std::uint64_t order; // equal due times leave in the order they came
        int socket;
        sockaddr_in to;
        std::shared_ptr<const std::vector<char>> payload;
        bool operator>(const Pending &other) const
        {
            return due != other.due ? due > other.due : order > other.order;
        }
    };

    Client *ClientFor(const sockaddr_in &from);
    void ReadListening();
    void ReadUpstream(Client &client);
    void Schedule(std::mt19937 &fate, RateLink &link, int socket, const sockaddr_in &to, const char *data,
                  std::size_t size);
    void SendDue(Clock::time_point now);

    sockaddr_in m_listen;
    sockaddr_in m_upstream;
    Faults m_faults;
    int m_socket = -1;
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::unique_ptr<Client>> m_clients;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> m_queue;
    std::uint64_t m_order = 0;
    RelayStats m_stats;
    Tap m_tap;
    bool m_blockToHost = false;
    bool m_blockToClients = false;
    std::vector<pollfd> m_fds;
    std::vector<char> m_buffer;
};

} // namespace udprelay
