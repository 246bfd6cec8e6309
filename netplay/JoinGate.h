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

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

namespace netplay
{

struct JoinLimits {
    std::chrono::milliseconds retrySpacing{1000};
    unsigned triesBeforePause = 10;
    std::chrono::milliseconds pause{60000};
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
    void Failed(std::uint32_t address, Clock::time_point now);
    void Succeeded(std::uint32_t address) { m_failures.erase(address); }

    // Forgets everything (a new session).
    void Clear()
    {
        m_bars.clear();
        m_failures.clear();
    }

private:
    struct Failures {
        unsigned inARow = 0;
        Clock::time_point last;
    };

    const Limits m_limits;
    std::set<std::uint32_t> m_bars;
    std::map<std::uint32_t, Failures> m_failures;
};

} // namespace netplay
