#pragma once

// How much one connection may have handed to ENet and not yet acknowledged:
// enough to keep its link busy, not so much that a slow link's router queue
// fills up behind it. A full router queue holds tens of seconds on a slow
// home link; every message queued there waits that long, and ENet, which
// resends by round trip, would resend into it. The window is what the link
// was seen to carry in about a second: on a link that keeps up, what it
// carries grows with the window, and the window with it; on a slow one the
// window settles at a second's worth, which is also the most that waits in
// its router's queue. Plain logic, fed by the service thread once a turn.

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
    // Small enough that a slow link's queue holds it for a couple of seconds
    // before its rate is known; a fast link outgrows it within a step.
    static constexpr std::size_t kStartWindow = 16 * 1024;
    // The window holds what the link carries in this long.
    static constexpr std::chrono::milliseconds kWindowTime{1000};
    static constexpr std::chrono::milliseconds kStep{200};
    // The window follows what this many recent busy steps carried together
    // (a large packet is acknowledged all at once).
    static constexpr int kStepsKept = 16;

    std::size_t Window() const { return m_window; }
    // Bytes per second the link carried lately while it was kept busy;
    // 0 while unknown.
    double Rate() const { return m_rate; }

    // Once a turn: every byte acknowledged so far, and whether the link was
    // kept busy (more waited than the window let through, or the window was
    // well filled). An idle link says nothing of what it could carry.
    void Update(Clock::time_point now, std::uint64_t delivered, bool busy);

private:
    std::size_t m_window = kStartWindow;
    double m_rate = 0;
    struct Sample {
        double bytes = 0;
        double seconds = 0;
    };
    Sample m_samples[kStepsKept];
    int m_nextSample = 0;
    Clock::time_point m_stepStart{};
    std::uint64_t m_stepDelivered = 0;
    unsigned m_stepTurns = 0;
    unsigned m_stepBusyTurns = 0;
    bool m_started = false;
};

} // namespace netplay
