#pragma once

// How much one connection may have handed to ENet and not yet acknowledged:
// enough to keep its link busy, not so much that a slow link's router queue
// fills up behind it. A full router queue holds tens of seconds on a slow
// home link; every message queued there waits that long, and ENet, which
// resends by round trip, would resend into it. The window follows the
// round trip: while it stays near the least one seen (the link's own delay)
// and the connection has more to send, the window grows; once the round
// trip shows a queue building, it shrinks. Plain logic, fed by the service
// thread once a turn.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace netplay
{

class Pacer
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kMinWindow = 8 * 1024;
    // Twice ENet's largest reliable window keeps a fast link busy.
    static constexpr std::size_t kMaxWindow = 128 * 1024;
    static constexpr std::size_t kStartWindow = 64 * 1024;
    // Queueing beyond the link's own delay that the window aims below.
    static constexpr std::chrono::milliseconds kTargetQueueing{150};
    static constexpr std::chrono::milliseconds kStep{200};
    // The least round trip is forgotten after this long, so that a path that
    // became slower for good is learned again.
    static constexpr std::chrono::seconds kBaseRttKept{60};

    std::size_t Window() const { return m_window; }
    // Bytes per second the link carried lately while it was kept busy;
    // 0 while unknown.
    double Rate() const { return m_rate; }

    // Once a turn: ENet's smoothed round trip, every byte acknowledged so
    // far, and whether more waited than the window let through.
    void Update(Clock::time_point now, std::uint32_t rttMs, std::uint64_t delivered, bool busy);

private:
    std::size_t m_window = kStartWindow;
    double m_rate = 0;
    std::uint32_t m_baseRtt = 0; // 0: none seen
    Clock::time_point m_baseSeen{};
    Clock::time_point m_stepStart{};
    std::uint64_t m_stepDelivered = 0;
    bool m_stepBusy = true;
    bool m_started = false;
};

} // namespace netplay
