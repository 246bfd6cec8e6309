#pragma once

// A counted reference to a session service object, released when it goes
// out of scope: the engine hands these out so that a teardown on one thread
// never pulls the object from under a call on the other, and nobody has to
// remember the Release.

#include "netplay/DPlay.h"

#include <utility>

class CServiceRef
{
public:
    CServiceRef() = default;
    // Takes over a reference the caller holds (null: none).
    explicit CServiceRef(IDirectPlay4A *adopted) : m_p(adopted) {}
    ~CServiceRef() { Reset(); }
    CServiceRef(CServiceRef &&other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    CServiceRef &operator=(CServiceRef &&other) noexcept
    {
        if (this != &other) {
            Reset();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }
    CServiceRef(const CServiceRef &) = delete;
    CServiceRef &operator=(const CServiceRef &) = delete;

    IDirectPlay4A *operator->() const { return m_p; }
    IDirectPlay4A *get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Lets the reference go now.
    void Reset()
    {
        if (m_p != nullptr)
            std::exchange(m_p, nullptr)->Release();
    }

private:
    IDirectPlay4A *m_p = nullptr;
};
