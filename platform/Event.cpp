/*
 * Keeps a flag under a mutex and wakes its waiters through a condition variable.
 */
#include "platform/Event.h"

namespace vplatform {

Event::Event(bool manualReset, bool initiallySignalled)
    : m_manualReset(manualReset), m_signalled(initiallySignalled)
{
}

void Event::Set()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    // Notified after unlocking, so a woken thread need not block on the mutex.
    if (m_manualReset)
        m_cond.notify_all();
    else
        m_cond.notify_one();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = false;
}

bool Event::Wait(unsigned timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto ready = [this] { return m_signalled; };
    if (timeoutMs == kInfinite)
        m_cond.wait(lock, ready);
    else if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    // Still under the lock, so no second waiter sees the same signal. Two Sets before a Wait count
    // as one.
    if (!m_manualReset)
        m_signalled = false;
    return true;
}

} // namespace vplatform
