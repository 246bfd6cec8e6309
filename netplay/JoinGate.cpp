/*
 * Decides when an address may have a password checked, and keeps the bars and failures behind
 * that. Failed feeds both the address's own count and the session's list, and BookTry reads them
 * through NextTry and Slowed.
 */
#include "netplay/JoinGate.h"

#include <algorithm>

namespace netplay
{

bool JoinGate::Bar(std::uint32_t address)
{
    // A full list still returns true for an address it already holds.
    if (m_bars.size() >= kMaxBars && !IsBarred(address))
        return false;
    m_bars.insert(address);
    return true;
}

bool JoinGate::IsPaused(std::uint32_t address, Clock::time_point now) const
{
    const auto it = m_failures.find(address);
    // The count outlives the pause, so the first failure after it starts another one.
    return it != m_failures.end() && it->second.inARow >= m_limits.triesBeforePause &&
           now < it->second.last + m_limits.pause;
}

JoinGate::Clock::time_point JoinGate::NextTry(std::uint32_t address, Clock::time_point now) const
{
    const auto it = m_failures.find(address);
    if (it == m_failures.end())
        return now;
    const auto wait = it->second.inARow >= m_limits.triesBeforePause ? m_limits.pause : m_limits.retrySpacing;
    return std::max(now, it->second.last + wait);
}

bool JoinGate::Slowed(Clock::time_point now) const
{
    std::size_t recent = 0;
    // Failed trims the list only when it runs, so entries may have aged since and are checked
    // again here.
    for (const auto when : m_recent)
        recent += now - when < std::chrono::minutes(1) ? 1 : 0;
    return recent > m_limits.sessionFailuresPerMinute;
}

std::optional<JoinGate::Clock::time_point> JoinGate::BookTry(std::uint32_t address, Clock::time_point now)
{
    auto at = NextTry(address, now);
    if (!Slowed(now))
        return at;
    at = std::max(at, m_nextSlowed);
    // With the default limits, three addresses trying at 0 s while slowed get 0 s, 2 s and a
    // refusal, as 4 s is past the 3 s wait. A refused try leaves m_nextSlowed alone.
    if (at - now > m_limits.slowedMaxWait)
        return std::nullopt;
    m_nextSlowed = at + m_limits.slowedSpacing;
    return at;
}

void JoinGate::Failed(std::uint32_t address, Clock::time_point now)
{
    m_recent.push_back(now);
    // One entry over the budget is enough for Slowed to answer.
    while (m_recent.size() > m_limits.sessionFailuresPerMinute + 1 ||
           (!m_recent.empty() && now - m_recent.front() >= std::chrono::minutes(1)))
        m_recent.pop_front();
    if (m_failures.size() >= kMaxRemembered && m_failures.count(address) == 0) {
        // The one heard from longest ago makes room.
        const auto oldest = std::min_element(m_failures.begin(), m_failures.end(), [](const auto &a, const auto &b) {
            return a.second.last < b.second.last;
        });
        m_failures.erase(oldest);
    }
    Failures &f = m_failures[address];
    ++f.inARow;
    f.last = now;
}

} // namespace netplay
