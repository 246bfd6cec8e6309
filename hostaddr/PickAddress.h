#pragma once

// Which of a host name's IPv4 addresses tells others where to reach this
// machine: the first that is not a loopback address (many systems map their
// own name to 127.0.1.1, which is useless to anyone else), and a loopback
// address only when there is nothing else.

#include <cstdint>
#include <optional>
#include <vector>

namespace vhostaddr
{

// Addresses in host byte order, in the order the resolver gave them.
inline std::optional<std::uint32_t> PickAddress(const std::vector<std::uint32_t> &addresses)
{
    std::optional<std::uint32_t> loopback;
    for (std::uint32_t a : addresses) {
        if ((a >> 24) != 127)
            return a;
        if (!loopback)
            loopback = a;
    }
    return loopback;
}

} // namespace vhostaddr
