// What a stranger on the path sees of a session with a password: a capture
// of every datagram between the participants and their host while they
// chat, draw and a latecomer catches up holds none of their lines, names,
// the password or the picture.

#include "catchup/peer/PeerProcess.h"
#include "relay/core/UdpRelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Relays the joiners' traffic to the host and keeps a copy of every datagram.
class Capture
{
public:
    Capture(const std::string &listen, const std::string &host)
        : m_relay(*udprelay::ParseEndpoint(listen), *udprelay::ParseEndpoint(host), {})
    {
        m_open = m_relay.Open();
        m_relay.SetTap([this](bool, const char *data, std::size_t size) {
            std::lock_guard lock(m_lock);
            m_datagrams.emplace_back(data, size);
        });
        m_pump = std::thread([this] {
            while (!m_stop)
                m_relay.Poll(10);
        });
    }
    ~Capture() { Stop(); }
    bool Open() const { return m_open; }
    std::vector<std::string> Stop()
    {
        m_stop = true;
        if (m_pump.joinable())
            m_pump.join();
        std::lock_guard lock(m_lock);
        return m_datagrams;
    }

private:
    udprelay::UdpRelay m_relay;
    bool m_open = false;
    std::atomic<bool> m_stop{false};
    std::thread m_pump;
    std::mutex m_lock;
    std::vector<std::string> m_datagrams;
};

bool IsSearch(const std::string &datagram)
{
    return datagram.rfind("PLVNFIND", 0) == 0 || datagram.rfind("PLVNSESS", 0) == 0;
}

} // namespace

TEST(SealedCapture, HoldsNoChatLineNamePasswordOrPicture)
{
    const std::string hostAt = "127.0.0.74:47874";
    const std::string relayAt = "127.0.0.75:47874";
    const std::string password = "Lantern-Quay-7";
    Capture capture(relayAt, hostAt);
    ASSERT_TRUE(capture.Open());

    PeerProcess a(QStringLiteral("Hanakoyama"), hostAt);
    PeerProcess b(QStringLiteral("Benedikta"), relayAt, "127.0.0.76");
    PeerProcess late(QStringLiteral("Latecomerz"), relayAt, "127.0.0.77");
    ASSERT_TRUE(a.Started() && b.Started() && late.Started());
    for (PeerProcess *p : {&a, &b, &late})
        ASSERT_EQ(p->Ask("password " + password, "ok"), "ok");
    ASSERT_EQ(a.Ask("noise 5", "ok"), "ok"); // a picture that is all PNG data
    ASSERT_EQ(a.Ask("host", "open").rfind("open ", 0), 0u);
    ASSERT_EQ(b.Ask("join", "open").rfind("open ", 0), 0u);
    ASSERT_EQ(b.Expect("caught", 20000).rfind("caught ", 0), 0u);

    const std::vector<std::string> lines{"Morning, the harbour is foggy", "Quite foggy on the pier too",
                                         "Hello from the late ferry"};
    ASSERT_EQ(a.Ask("chat " + lines[0], "ok"), "ok");
    ASSERT_EQ(b.Ask("chat " + lines[1], "ok"), "ok");
    a.Send("draw 40 1 3 0 2");
    b.Send("draw 40 2 3 1 2");
    EXPECT_EQ(a.Expect("drawn", 20000), "drawn 40");
    EXPECT_EQ(b.Expect("drawn", 20000), "drawn 40");
    ASSERT_EQ(late.Ask("join", "open").rfind("open ", 0), 0u);
    ASSERT_EQ(late.Expect("caught", 20000).rfind("caught ", 0), 0u);
    ASSERT_EQ(late.Ask("chat " + lines[2], "ok"), "ok");
    // The latecomer's canvas is the host's: the picture did cross the capture.
    const std::string hostState = a.Ask("state", "state");
    std::string lateState;
    for (int i = 0; i < 100 && (lateState = late.Ask("state", "state")) != hostState; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lateState, hostState);
    const std::vector<std::string> datagrams = capture.Stop();
    ASSERT_GT(datagrams.size(), 50u);

    std::vector<std::string> secrets = lines;
    secrets.push_back(password);
    secrets.push_back(password.substr(0, 6));
    // A PNG's signature and its header chunk: eight bytes each, which sealed
    // bytes never match by chance (four could, in megabytes of picture).
    secrets.push_back(std::string("\x89PNG\r\n\x1a\n", 8));
    secrets.push_back(std::string("\0\0\0\x0dIHDR", 8));
    // The search answer stays readable (the LAN list needs it): it may name
    // the session, never a participant.
    const std::vector<std::string> names{"Hanakoyama", "Benedikta", "Latecomerz"};
    std::size_t searches = 0;
    for (std::size_t d = 0; d < datagrams.size(); ++d) {
        const std::string &datagram = datagrams[d];
        for (const std::string &secret : secrets)
            EXPECT_EQ(datagram.find(secret), std::string::npos)
                << "datagram " << d << " holds \"" << secret << "\"";
        if (IsSearch(datagram)) {
            ++searches;
            continue;
        }
        for (const std::string &name : names)
            EXPECT_EQ(datagram.find(name), std::string::npos)
                << "datagram " << d << " holds \"" << name << "\"";
    }
    EXPECT_GT(searches, 0u);
}
