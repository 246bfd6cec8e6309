/*
 * Carries UDP datagrams between many clients and one upstream host, deciding for each whether and
 * when it goes on. Poll drives everything: it waits on the sockets, the two read functions empty
 * them, Schedule draws a fate and puts the surviving copies into m_queue by due time, and SendDue
 * sends what has come due. The first datagram from a new address makes its client, with a socket,
 * two random generators and two links of its own. Open must succeed before datagrams can arrive.
 * Nothing here locks, so one thread at a time may use a relay.
 */
#include "relay/core/UdpRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace udprelay
{

namespace
{

constexpr int kSocketBufferBytes = 1 << 20; // a burst of a whole picture fits
// Above the 65507 bytes of payload an IPv4 UDP datagram can carry, so a read into a buffer this
// size never cuts one short.
constexpr std::size_t kMaxDatagram = 65536;

// The caller owns the descriptor returned; -1 means failure, with the reason in `error` unless
// that is null. Non-blocking matters: the read loops stop only when recvfrom() fails, and on a
// blocking socket they would hang once it was empty.
int NewSocket(const sockaddr_in &bindTo, std::string *error)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        if (error)
            *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    if (::bind(s, reinterpret_cast<const sockaddr *>(&bindTo), sizeof bindTo) != 0) {
        if (error)
            *error = "bind " + EndpointText(bindTo) + ": " + std::strerror(errno);
        ::close(s);
        return -1;
    }
    return s;
}

sockaddr_in BoundAddress(int s)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    return address;
}

// The draw runs from 0 up to 100, so 0 percent never happens and 100 always does. One is taken
// even at 0 percent.
bool Chance(std::mt19937 &rng, double percent)
{
    return std::uniform_real_distribution<double>(0.0, 100.0)(rng) < percent;
}

} // namespace

std::optional<sockaddr_in> ParseEndpoint(const std::string &text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1)
        return std::nullopt;
    const std::string port = text.substr(colon + 1);
    // Five digits at most, so stoul() cannot overflow and throw; 99999 still gets through here and
    // is stopped by the range check below.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long value = std::stoul(port);
    if (value > 65535)
        return std::nullopt;
    address.sin_port = htons(static_cast<std::uint16_t>(value));
    return address;
}

std::string EndpointText(const sockaddr_in &address)
{
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

// At 1000 kbit/s a payload of 972 bytes costs 1000 with its headers and takes 8 ms. Two arriving
// together on an idle link leave after 8 and 16 ms; with queueBytes at 2500 a third is refused,
// since 3000 would be waiting. The datagram now on the link counts as waiting until it has left.
std::optional<RateLink::Clock::time_point> RateLink::Take(Clock::time_point now, std::size_t size, double rateKbit,
                                                       std::size_t queueBytes)
{
    if (rateKbit <= 0)
        return now;
    // m_freeAt never moves back, so the entries stand in leaving order and the first one not yet
    // gone ends the search.
    while (!m_waiting.empty() && m_waiting.front().first <= now) {
        m_queued -= m_waiting.front().second;
        m_waiting.pop_front();
    }
    const std::size_t cost = size + kHeaderBytes;
    if (m_queued + cost > queueBytes)
        return std::nullopt;
    const auto takes = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(cost) * 8.0 / (rateKbit * 1000.0)));
    // An idle link starts at `now`, a busy one when its last datagram is through. Without the
    // max(), idle time would be saved up and spent on a later burst.
    m_freeAt = std::max(m_freeAt, now) + takes;
    m_waiting.emplace_back(m_freeAt, cost);
    m_queued += cost;
    return m_freeAt;
}

UdpRelay::UdpRelay(const sockaddr_in &listen, const sockaddr_in &upstream, const Faults &faults)
    : m_listen(listen), m_upstream(upstream), m_faults(faults), m_buffer(kMaxDatagram)
{
}

UdpRelay::~UdpRelay()
{
    for (auto &[key, client] : m_clients)
        ::close(client->socket);
    if (m_socket >= 0)
        ::close(m_socket);
}

bool UdpRelay::Open(std::string *error)
{
    if (m_socket >= 0)
        return true;
    m_socket = NewSocket(m_listen, error);
    if (m_socket < 0)
        return false;
    // When port 0 was asked, the real port is known only after bind(). ClientFor also takes its
    // local address from here.
    m_listen = BoundAddress(m_socket);
    return true;
}

// Clients are never removed while the relay lives, so the pointer stays good and m_clients.size()
// gives each newcomer an unused index. On null, at the limit or without a socket, ReadListening
// passes over the datagram.
UdpRelay::Client *UdpRelay::ClientFor(const sockaddr_in &from)
{
    const auto key = std::make_pair(from.sin_addr.s_addr, from.sin_port);
    if (auto found = m_clients.find(key); found != m_clients.end())
        return found->second.get();
    if (m_clients.size() >= kMaxClients)
        return nullptr;
    // Toward the host from the listening address, on a port of its own.
    sockaddr_in local = m_listen;
    local.sin_port = 0;
    const int s = NewSocket(local, nullptr);
    if (s < 0)
        return nullptr;
    auto client = std::make_unique<Client>();
    client->socket = s;
    client->address = from;
    // Seeded by the client's place in the order of arrival, so a run with
    // the same clients meets the same fates, and neither direction's traffic
    // shifts the other's.
    const auto index = static_cast<std::uint32_t>(m_clients.size());
    std::seed_seq up{m_faults.seed, index, 0u}, down{m_faults.seed, index, 1u};
    client->toHost.seed(up);
    client->toClient.seed(down);
    return m_clients.emplace(key, std::move(client)).first->second.get();
}

void UdpRelay::Schedule(std::mt19937 &fate, RateLink &link, int socket, const sockaddr_in &to, const char *data,
                        std::size_t size)
{
    ++m_stats.received;
    // As many draws for every datagram whatever its fate, so one fate never
    // shifts the next ones.
    const bool lost = Chance(fate, m_faults.lossPercent);
    const bool twice = Chance(fate, m_faults.dupPercent);
    // A datagram lost on the way never takes the link's time; one the link's
    // queue has no room for is lost there. The delay comes after the link.
    std::optional<Clock::time_point> through = Clock::now();
    if (!lost)
        through = link.Take(*through, size, m_faults.rateKbit, m_faults.queueBytes);
    const bool overflowed = !through;
    auto payload = std::make_shared<const std::vector<char>>(data, data + size);
    // Both rounds draw even when nothing is sent. With a delay of 50 and a jitter of 10, a copy
    // waits 40 to 60 ms after the link, and a late one 15 to 130 ms more.
    for (int copy = 0; copy < 2; ++copy) {
        const int jitter = std::uniform_int_distribution<int>(-m_faults.jitterMs, m_faults.jitterMs)(fate);
        const bool late = Chance(fate, m_faults.reorderPercent);
        // Long enough to be overtaken by what follows within the jitter and then some.
        const int extra = std::uniform_int_distribution<int>(m_faults.jitterMs + 5,
                                                             2 * (m_faults.delayMs + m_faults.jitterMs) + 10)(fate);
        if (lost || overflowed || (copy == 1 && !twice))
            continue;
        int delay = std::max(0, m_faults.delayMs + jitter);
        if (late) {
            delay += extra;
            ++m_stats.reordered;
        }
        if (copy == 1)
            ++m_stats.duplicated;
        // Both copies count from the same `through`, so a duplicate costs the link nothing. They
        // share one payload, itself a copy because the next read overwrites m_buffer.
        m_queue.push(Pending{*through + std::chrono::milliseconds(delay), m_order++, socket, to, payload});
    }
    if (lost || overflowed)
        ++m_stats.lost;
    if (overflowed)
        ++m_stats.overflowed;
}

void UdpRelay::ReadListening()
{
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(m_socket, m_buffer.data(), m_buffer.size(), 0,
                                     reinterpret_cast<sockaddr *>(&from), &length);
        if (n < 0)
            return; // nothing more for now (or an error the next read reports again)
        if (Client *client = ClientFor(from)) {
            ++m_stats.toHostDatagrams;
            m_stats.toHostBytes += static_cast<std::uint64_t>(n);
            if (m_tap)
                m_tap(true, m_buffer.data(), static_cast<std::size_t>(n));
            // A blocked datagram has been tapped already, but takes no draw and no link time, so
            // the fates resume where they stopped.
            if (m_blockToHost) {
                ++m_stats.lost;
                continue;
            }
            Schedule(client->toHost, client->upLink, client->socket, m_upstream, m_buffer.data(), static_cast<std::size_t>(n));
        }
    }
}

void UdpRelay::ReadUpstream(Client &client)
{
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(client.socket, m_buffer.data(), m_buffer.size(), 0,
                                     reinterpret_cast<sockaddr *>(&from), &length);
        if (n < 0)
            return;
        // Only the host answers through this socket.
        if (from.sin_addr.s_addr != m_upstream.sin_addr.s_addr || from.sin_port != m_upstream.sin_port)
            continue;
        ++m_stats.toClientDatagrams;
        m_stats.toClientBytes += static_cast<std::uint64_t>(n);
        if (m_tap)
            m_tap(false, m_buffer.data(), static_cast<std::size_t>(n));
        if (m_blockToClients) {
            ++m_stats.lost;
            continue;
        }
        Schedule(client.toClient, client.downLink, m_socket, client.address, m_buffer.data(), static_cast<std::size_t>(n));
    }
}

void UdpRelay::SendDue(Clock::time_point now)
{
    while (!m_queue.empty() && m_queue.top().due <= now) {
        const Pending &p = m_queue.top();
        // A full socket buffer loses the datagram, as a congested link would.
        if (::sendto(p.socket, p.payload->data(), p.payload->size(), 0, reinterpret_cast<const sockaddr *>(&p.to),
                     sizeof p.to) >= 0)
            ++m_stats.sent;
        // `p` refers into the queue, so the pop has to come last.
        m_queue.pop();
    }
}

void UdpRelay::Poll(int timeoutMs, pollfd *extra, std::size_t extraCount)
{
    m_fds.clear();
    m_fds.push_back(pollfd{m_socket, POLLIN, 0});
    // Records which client stands behind each entry of m_fds, because ReadListening may add
    // clients to the map before the loop below uses the indices.
    std::vector<Client *> order;
    for (auto &[key, client] : m_clients) {
        m_fds.push_back(pollfd{client->socket, POLLIN, 0});
        order.push_back(client.get());
    }
    const std::size_t own = m_fds.size();
    for (std::size_t i = 0; i < extraCount; ++i)
        m_fds.push_back(pollfd{extra[i].fd, extra[i].events, 0});

    int wait = std::max(timeoutMs, 0);
    if (!m_queue.empty()) {
        const auto until = m_queue.top().due - Clock::now();
        // Rounded up: waking a little early would only spin.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until).count();
        // With a timeout of 100 and the next datagram due in 12.3 ms the wait is 13; an overdue
        // one gives 0.
        wait = static_cast<int>(std::clamp<long long>(ms, 0, wait));
    }
    const int ready = ::poll(m_fds.data(), m_fds.size(), wait);
    if (ready > 0) {
        if (m_fds[0].revents & POLLIN)
            ReadListening();
        for (std::size_t i = 1; i < own; ++i)
            if (m_fds[i].revents & POLLIN)
                ReadUpstream(*order[i - 1]);
    }
    // Cleared after a timeout or a failed poll() too, so the owner never acts on stale flags.
    for (std::size_t i = 0; i < extraCount; ++i)
        extra[i].revents = ready > 0 ? m_fds[own + i].revents : 0;
    SendDue(Clock::now());
}

} // namespace udprelay
