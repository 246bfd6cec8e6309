#include "netplay/JoinGate.h"

#include <algorithm>

namespace netplay
{

bool JoinGate::Bar(std::uint32_t address)
{
    if (m_bars.size() >= kMaxBars && !IsBarred(address))
        return false;
    m_bars.insert(address);
    return true;
}

bool JoinGate::IsPaused(std::uint32_t address, Clock::time_point now) const
{
    const auto it = m_failures.find(address);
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

void JoinGate::Failed(std::uint32_t address, Clock::time_point now)
{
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
