#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vplatform {

// A waitable flag. A manual-reset event stays signalled until Reset; an
// automatic-reset event lets exactly one waiter through per Set and clears
// itself as that waiter wakes.
class Event {
public:
    static constexpr unsigned kInfinite = 0xFFFFFFFFu;

    explicit Event(bool manualReset, bool initiallySignalled = false);
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    void Set();
    void Reset();
    // True when the event was signalled within `timeoutMs` (kInfinite waits
    // without limit; 0 only tests).
    bool Wait(unsigned timeoutMs = kInfinite);
    bool IsManualReset() const { return m_manualReset; }

private:
    const bool m_manualReset;
    bool m_signalled;
    std::mutex m_mutex;
    std::condition_variable m_cond;
};

} // namespace vplatform
