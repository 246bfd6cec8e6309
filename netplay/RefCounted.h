#pragma once

// Reference counting for the service's own interface objects: each starts
// with one reference and deletes itself when the last one is released.

#include "netplay/DPlay.h"

#include <atomic>

namespace netplay
{

template <typename Interface>
class RefCounted : public Interface
{
public:
    using Interface::Interface;
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

} // namespace netplay
