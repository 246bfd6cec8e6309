#pragma once

// Small helpers for writing wire blocks in tests.

#include "protocol/MessageQueue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Hex digits; spaces are ignored, so blocks can be written field by field.
inline Bytes Hex(std::string_view hex)
{
    Bytes out;
    int pending = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else
            continue;
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending * 16 + v));
            pending = -1;
        }
    }
    return out;
}

inline Bytes Zeros(std::size_t n)
{
    return Bytes(n, 0);
}

inline Bytes Text(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

inline Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A message parsed from exactly these bytes.
inline std::unique_ptr<DPM_MESSAGE> Parse(const Bytes &block)
{
    return std::unique_ptr<DPM_MESSAGE>(CVMessageQueue::CreateFromBlock(block.data(), block.size()));
}

template <typename T> T *As(const std::unique_ptr<DPM_MESSAGE> &message)
{
    return dynamic_cast<T *>(message.get());
}
