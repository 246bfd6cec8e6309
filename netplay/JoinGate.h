#pragma once

// What a host remembers about who may come in, by address (IPv4, without
// the port: a participant who comes back gets a new one): the addresses it
// has sent away for the rest of the session, and the wrong passwords each
// address has given. Bounded, whatever strangers do: it forgets the oldest
// failures first and keeps at most kMaxBars bars.
//
// Failures slow the next try: after a wrong password an address may try
// again only after `retrySpacing`, and after `triesBeforePause` failures in
// a row it is refused outright for `pause` (and again after each further
// failure). A right password clears its count.
//
// Addresses are cheap, so the session keeps a count of its own that no new
// address resets: past `sessionFailuresPerMinute` wrong passwords within a
// minute, every password is slowed, whoever gives it: one try at a time,
// `slowedSpacing` apart, and a try that would wait longer than
// `slowedMaxWait` is refused (to be tried later) rather than kept waiting.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>

namespace netplay
{

struct JoinLimits {
    std::chrono::milliseconds retrySpacing{1000};
    unsigned triesBeforePause = 10;
    std::chrono::milliseconds pause{60000};
    unsigned sessionFailuresPerMinute = 30;
    std::chrono::milliseconds slowedSpacing{2000};
    std::chrono::milliseconds slowedMaxWait{3000};
};

class JoinGate
{
public:
    using Clock = std::chrono::steady_clock;
    using Limits = JoinLimits;
    static constexpr std::size_t kMaxBars = 1024;
    static constexpr std::size_t kMaxRemembered = 4096;

    explicit JoinGate(Limits limits = {}) : m_limits(limits) {}

    // ---- sent away ----
    // False when the list is full (the address is not added).
    bool Bar(std::uint32_t address);
    bool IsBarred(std::uint32_t address) const { return m_bars.count(address) != 0; }
    void LiftBars() { m_bars.clear(); }
    std::size_t BarCount() const { return m_bars.size(); }

    // ---- passwords ----
    // Whether `address` has given too many wrong passwords to be heard now.
    bool IsPaused(std::uint32_t address, Clock::time_point now) const;
    // The earliest moment `address` may have its next password checked
    // (`now` or later).
    Clock::time_point NextTry(std::uint32_t address, Clock::time_point now) const;
    // Books the next try of `address`: when it may be checked, with the
    // session slowed taken into account; nothing when the session is slowed
    // and its turn is too far off (the try is to be refused for now).
    std::optional<Clock::time_point> BookTry(std::uint32_t address, Clock::time_point now);
    // Whether the session has had more wrong passwords in the last minute
    // than its budget, and slows every try.
    bool Slowed(Clock::time_point now) const;
    void Failed(std::uint32_t address, Clock::time_point now);
    void Succeeded(std::uint32_t address) { m_failures.erase(address); }

    // Forgets everything (a new session).
    void Clear()
    {
        m_bars.clear();
        m_failures.clear();
        m_recent.clear();
        m_nextSlowed = {};
    }

private:
    struct Failures {
        unsigned inARow = 0;
        Clock::time_point last;
    };

    const Limits m_limits;
    std::set<std::uint32_t> m_bars;
    std::map<std::uint32_t, Failures> m_failures;
    // The session's wrong passwords of the last minute (at most the budget
    // and one more are kept), and when a slowed try may next be checked.
    std::deque<Clock::time_point> m_recent;
    Clock::time_point m_nextSlowed;
};

} // namespace netplay
