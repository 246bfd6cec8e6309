#pragma once

// Which IPv4 address tells others where to reach this machine: the first of
// the host name's addresses that is not a loopback address; when the name
// resolves only to loopback addresses (many systems map their own name to
// 127.0.1.1, which is useless to anyone else), the first non-loopback address
// of an interface that is up; a loopback address only when there is nothing
// else.

#include <cstdint>
#include <optional>
#include <vector>

namespace vhostaddr
{

// Addresses in host byte order: `resolved` in the order the resolver gave
// them, `interfaces` those of the interfaces that are up, in their order.
inline std::optional<std::uint32_t> PickAddress(const std::vector<std::uint32_t> &resolved,
                                                const std::vector<std::uint32_t> &interfaces = {})
{
    const auto isLoopback = [](std::uint32_t a) { return (a >> 24) == 127; };
    for (const auto *list : {&resolved, &interfaces})
        for (std::uint32_t a : *list)
            if (!isLoopback(a) && a != 0)
                return a;
    for (const auto *list : {&resolved, &interfaces})
        if (!list->empty())
            return list->front();
    return std::nullopt;
}

} // namespace vhostaddr
