#pragma once

// Where a network test's hosts listen: an address of the running test's own
// on loopback, so that test cases running side by side (each in its own
// process) never meet.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace nptest
{

struct Lane {
    static constexpr std::uint16_t kPort = 47760;

    // The lane picked from the running test's name, in 127.1.0.0/16. A test
    // that needs more addresses (more hosts, other sources) asks for lanes
    // 1, 2...; those of one test never coincide.
    static Lane ForCurrentTest(unsigned n = 0)
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::uint32_t h = 2166136261u; // FNV-1a
        for (const char *s : {info->test_suite_name(), ".", info->name()})
            for (; *s; ++s)
                h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
        constexpr std::uint32_t kAddresses = 250 * 250;
        const std::uint32_t index = (h % kAddresses + n) % kAddresses;
        return Lane("127.1." + std::to_string(index / 250) + "." + std::to_string(1 + index % 250), kPort);
    }

    // More addresses of the same lane for a test that needs several (one
    // per participant or relay): the lane's last two numbers in
    // 127.<1 + k>.0.0/16, k from 1 to 100; never one of ForCurrentTest's.
    std::string Sibling(int k) const { return "127." + std::to_string(1 + k) + bind.substr(bind.find('.', 4)); }

    std::string bind;
    std::uint16_t port;
    std::string hostText; // "address:port", as a joiner types it

private:
    Lane(std::string address, std::uint16_t p)
        : bind(std::move(address)), port(p), hostText(bind + ":" + std::to_string(p))
    {
    }
};

} // namespace nptest
