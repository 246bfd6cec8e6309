#include "netplay/Pacing.h"

#include <algorithm>

namespace netplay
{

void Pacer::Update(Clock::time_point now, std::uint64_t delivered, bool busy)
{
    if (!m_started) {
        m_started = true;
        m_stepStart = now;
        m_stepDelivered = delivered;
    }
    ++m_stepTurns;
    m_stepBusyTurns += busy ? 1 : 0;
    const auto elapsed = now - m_stepStart;
    if (elapsed < kStep)
        return;
    // Traffic comes in bursts and acknowledgements in clumps: busy most of
    // the step is busy, and the last busy steps together say what it carries.
    if (m_stepBusyTurns * 4 >= m_stepTurns * 3) {
        m_samples[m_nextSample] = {static_cast<double>(delivered - m_stepDelivered),
                                   std::chrono::duration<double>(elapsed).count()};
        m_nextSample = (m_nextSample + 1) % kStepsKept;
        double bytes = 0, seconds = 0;
        for (const Sample &s : m_samples) {
            bytes += s.bytes;
            seconds += s.seconds;
        }
        m_rate = bytes / seconds;
        const auto carried =
            static_cast<std::size_t>(m_rate * std::chrono::duration<double>(kWindowTime).count());
        m_window = std::clamp(carried, kMinWindow, kMaxWindow);
    }
    m_stepStart = now;
    m_stepDelivered = delivered;
    m_stepTurns = m_stepBusyTurns = 0;
}

} // namespace netplay
