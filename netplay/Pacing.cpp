#include "netplay/Pacing.h"

#include <algorithm>

namespace netplay
{

void Pacer::Update(Clock::time_point now, std::uint32_t rttMs, std::uint64_t delivered, bool busy)
{
    if (!m_started) {
        m_started = true;
        m_stepStart = now;
        m_stepDelivered = delivered;
        m_stepBusy = busy;
    }
    if (rttMs > 0 && (m_baseRtt == 0 || rttMs <= m_baseRtt || now - m_baseSeen > kBaseRttKept)) {
        m_baseRtt = rttMs;
        m_baseSeen = now;
    }
    m_stepBusy = m_stepBusy && busy;
    const auto elapsed = now - m_stepStart;
    if (elapsed < kStep)
        return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double sample = static_cast<double>(delivered - m_stepDelivered) / seconds;
    // Only a busy link shows what it carries; an idle one shows what was asked.
    if (m_stepBusy)
        m_rate = m_rate == 0 ? sample : 0.75 * m_rate + 0.25 * sample;
    const auto queueing = std::chrono::milliseconds(rttMs > m_baseRtt ? rttMs - m_baseRtt : 0);
    if (queueing > 2 * kTargetQueueing) {
        m_window = std::max(kMinWindow, m_window * 3 / 4); // a queue is building
    } else if (queueing < kTargetQueueing && m_stepBusy) {
        m_window = std::min(kMaxWindow, m_window + std::max<std::size_t>(m_window / 8, 2048));
    }
    m_stepStart = now;
    m_stepDelivered = delivered;
    m_stepBusy = busy;
}

} // namespace netplay
