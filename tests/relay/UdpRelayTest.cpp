// The relay between real UDP sockets on loopback, driven by the test's own
// loop: what it delivers, how late, how often, and that a seed tells a run again.

#include "relay/core/UdpRelay.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace
{

using udprelay::Faults;
using udprelay::UdpRelay;
using Clock = UdpRelay::Clock;

class Socket
{
public:
    explicit Socket(const char *address)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in local = *udprelay::ParseEndpoint(std::string(address) + ":0");
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
        socklen_t length = sizeof m_address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&m_address), &length);
    }
    ~Socket() { ::close(m_fd); }
    int Fd() const { return m_fd; }
    const sockaddr_in &Address() const { return m_address; }

    void SendTo(const sockaddr_in &to, const std::string &payload)
    {
        ::sendto(m_fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
    // Every datagram waiting, with whom it came from.
    std::vector<std::pair<std::string, sockaddr_in>> Drain()
    {
        std::vector<std::pair<std::string, sockaddr_in>> got;
        char buffer[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
            if (n < 0)
                return got;
            got.emplace_back(std::string(buffer, static_cast<std::size_t>(n)), from);
        }
    }

private:
    int m_fd = -1;
    sockaddr_in m_address{};
};

struct Arrival {
    std::string payload;
    long long msAfterSend; // since its original left the client
};

struct Exchange {
    std::vector<Arrival> atHost;   // what the host read, in order
    std::vector<Arrival> atClient; // the host's echoes as the client read them, in order
    std::size_t hostSources = 0;   // distinct addresses the host heard from
};

// `count` numbered datagrams from a client through the relay to a host that
// echoes every one it reads back to where it came from, until all that was
// sent has been read by the relay and nothing is left in it.
Exchange RunThrough(const Faults &faults, int count)
{
    Socket host("127.0.0.1");
    Socket client("127.0.0.1");
    UdpRelay relay(*udprelay::ParseEndpoint("127.0.0.1:0"), host.Address(), faults);
    EXPECT_TRUE(relay.Open());
    std::map<std::string, Clock::time_point> sentAt;
    auto since = [&](const std::string &payload) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt[payload]).count();
    };
    Exchange result;
    std::vector<std::string> sources;
    std::uint64_t echoed = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (int next = 0;; ++next) {
        // One at a time between the relay's reads, so no socket buffer overflows.
        if (next < count) {
            const std::string payload = std::to_string(1000 + next);
            sentAt[payload] = Clock::now();
            client.SendTo(relay.ListenAddress(), payload);
        }
        pollfd ours[] = {{host.Fd(), POLLIN, 0}, {client.Fd(), POLLIN, 0}};
        relay.Poll(next < count ? 0 : 20, ours, 2);
        for (auto &[payload, from] : host.Drain()) {
            result.atHost.push_back({payload, since(payload)});
            sources.push_back(udprelay::EndpointText(from));
            host.SendTo(from, payload);
            ++echoed;
        }
        for (auto &[payload, from] : client.Drain())
            result.atClient.push_back({payload, since(payload)});
        // Loopback hands a datagram over within sendto(): once the relay has
        // read all there was and holds nothing, what it sent is waiting in
        // our sockets and was drained above.
        const bool settled = next >= count && relay.Stats().received == static_cast<std::uint64_t>(count) + echoed &&
                             relay.InFlight() == 0 && host.Drain().empty() && client.Drain().empty();
        if (settled || Clock::now() > deadline)
            break;
    }
    EXPECT_EQ(relay.Stats().received, static_cast<std::uint64_t>(count) + echoed) << "the relay stalled";
    std::sort(sources.begin(), sources.end());
    result.hostSources = std::unique(sources.begin(), sources.end()) - sources.begin();
    return result;
}

std::vector<std::string> Payloads(const std::vector<Arrival> &arrivals, bool sorted)
{
    std::vector<std::string> out;
    for (const Arrival &a : arrivals)
        out.push_back(a.payload);
    if (sorted)
        std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Numbered(int count, int copies = 1)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < copies; ++c)
            out.push_back(std::to_string(1000 + i));
    return out;
}

} // namespace

struct FaultCase {
    const char *name;
    Faults faults;
    int count;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class RelayFaults : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(RelayFaults, DeliversAsConfigured)
{
    const FaultCase &c = GetParam();
    const Faults &f = c.faults;
    const Exchange e = RunThrough(f, c.count);
    if (f.lossPercent >= 100) {
        EXPECT_TRUE(e.atHost.empty());
        EXPECT_TRUE(e.atClient.empty());
        return;
    }
    EXPECT_EQ(e.hostSources, 1u) << "one client is one peer to the host";
    if (f.lossPercent == 0 && f.dupPercent == 0) {
        // All of it, each once; in order too where nothing may overtake.
        const bool mayReorder = f.jitterMs > 0 || f.reorderPercent > 0;
        EXPECT_EQ(Payloads(e.atHost, mayReorder), Numbered(c.count));
        EXPECT_EQ(Payloads(e.atClient, mayReorder), Numbered(c.count));
    }
    if (f.dupPercent >= 100) {
        // Each copy the host reads it echoes, and each echo is doubled again.
        EXPECT_EQ(Payloads(e.atHost, true), Numbered(c.count, 2));
        EXPECT_EQ(Payloads(e.atClient, true), Numbered(c.count, 4));
    }
    // Never sooner than the shortest delay it may draw, each way.
    const long long least = std::max(0, f.delayMs - f.jitterMs);
    for (const Arrival &a : e.atHost)
        EXPECT_GE(a.msAfterSend, least) << a.payload;
    for (const Arrival &a : e.atClient)
        EXPECT_GE(a.msAfterSend, 2 * least) << a.payload;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayFaults,
    ::testing::Values(FaultCase{"clean", Faults{0, 0, 0, 0, 0, 1}, 100},
                      FaultCase{"delayed", Faults{0, 40, 0, 0, 0, 1}, 60},
                      FaultCase{"jittered", Faults{0, 40, 20, 0, 20, 1}, 60},
                      FaultCase{"all_lost", Faults{100, 10, 0, 0, 0, 1}, 60},
                      FaultCase{"all_doubled", Faults{0, 10, 5, 100, 0, 1}, 60}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Relay, ASeedTellsTheSameFatesAgainAndAnotherSeedOthers)
{
    // Fates follow the order datagrams reach the relay, so the echoes only
    // come back alike when nothing overtakes on the way there.
    const Faults seven{30, 5, 0, 20, 0, 7};
    Faults eight = seven;
    eight.seed = 8;
    const Exchange a = RunThrough(seven, 200), b = RunThrough(seven, 200), c = RunThrough(eight, 200);
    EXPECT_EQ(Payloads(a.atHost, true), Payloads(b.atHost, true));
    EXPECT_EQ(Payloads(a.atClient, true), Payloads(b.atClient, true));
    EXPECT_NE(Payloads(a.atHost, true), Payloads(c.atHost, true));
    // Some lost, some doubled, on the way there: about what was asked.
    EXPECT_LT(a.atHost.size(), 190u);
    EXPECT_GT(a.atHost.size(), 100u);
    const std::vector<std::string> host = Payloads(a.atHost, true);
    EXPECT_NE(std::adjacent_find(host.begin(), host.end()), host.end()) << "no datagram was doubled";
}

TEST(Relay, EachClientHasItsOwnWayToTheHostAndBack)
{
    Socket host("127.0.0.1");
    Socket first("127.0.0.1"), second("127.0.0.1");
    UdpRelay relay(*udprelay::ParseEndpoint("127.0.0.1:0"), host.Address(), Faults{});
    ASSERT_TRUE(relay.Open());
    first.SendTo(relay.ListenAddress(), "first");
    second.SendTo(relay.ListenAddress(), "second");
    std::map<std::string, std::string> heardBy; // payload -> who read its echo
    std::vector<std::string> sources;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (heardBy.size() < 2 && Clock::now() < deadline) {
        pollfd ours[] = {{host.Fd(), POLLIN, 0}, {first.Fd(), POLLIN, 0}, {second.Fd(), POLLIN, 0}};
        relay.Poll(20, ours, 3);
        for (auto &[payload, from] : host.Drain()) {
            sources.push_back(udprelay::EndpointText(from));
            host.SendTo(from, payload);
        }
        for (auto &[payload, from] : first.Drain()) {
            heardBy[payload] = "first";
            EXPECT_EQ(udprelay::EndpointText(from), udprelay::EndpointText(relay.ListenAddress()));
        }
        for (auto &[payload, from] : second.Drain())
            heardBy[payload] = "second";
    }
    EXPECT_EQ(heardBy, (std::map<std::string, std::string>{{"first", "first"}, {"second", "second"}}));
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_NE(sources[0], sources[1]);
    EXPECT_EQ(relay.Clients(), 2u);
}

TEST(Relay, ReadsOnlyWhatItCanParse)
{
    EXPECT_TRUE(udprelay::ParseEndpoint("127.0.0.21:47801"));
    for (const char *bad : {"127.0.0.21", "127.0.0.21:", "127.0.0.21:70000", "localhost:1", "127.0.0.21:4x"})
        EXPECT_FALSE(udprelay::ParseEndpoint(bad)) << bad;
}

TEST(Relay, ASlowLinkSpacesDatagramsOutAndDropsWhatItsQueueCannotHold)
{
    // 1000-byte datagrams (1028 on the link) over 822.4 kbit/s: 10 ms each.
    using udprelay::RateLink;
    RateLink link;
    const Clock::time_point t0{};
    std::vector<long long> leaves;
    int dropped = 0;
    for (int i = 0; i < 12; ++i) {
        const auto through = link.Take(t0, 1000, 822.4, 5 * 1028);
        if (!through)
            ++dropped;
        else
            leaves.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*through - t0).count());
    }
    EXPECT_EQ(leaves, (std::vector<long long>{10, 20, 30, 40, 50})) << "a burst waits its turn";
    EXPECT_EQ(dropped, 7) << "the queue holds five";
    // Once two have gone through, two more fit, behind the three still waiting.
    const auto later = link.Take(t0 + std::chrono::milliseconds(20), 1000, 822.4, 5 * 1028);
    ASSERT_TRUE(later);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*later - t0).count(), 60);
    // An idle link takes the next one at once.
    const auto idle = link.Take(t0 + std::chrono::seconds(1), 1000, 822.4, 5 * 1028);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*idle - t0).count(), 1010);
    EXPECT_EQ(link.Take(t0, 65000, 0, 0), t0) << "no rate: no link";

    // Through the relay, each way: 50 small datagrams (32 bytes on the link)
    // at 64 kbit/s take 4 ms each, so the last echo comes back no sooner
    // than 200 ms after the first left.
    Faults slow;
    slow.rateKbit = 64;
    const Exchange e = RunThrough(slow, 50);
    EXPECT_EQ(Payloads(e.atClient, false), Numbered(50));
    ASSERT_FALSE(e.atClient.empty());
    EXPECT_GE(e.atClient.back().msAfterSend + 0, 196);
}
