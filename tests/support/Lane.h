#pragma once

// A host address and port of the test's own, so that test cases running
// side by side (each in its own process) never meet.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace nptest
{

struct Lane {
    explicit Lane(int index)
        : bind("127.0.0." + std::to_string(20 + index)), port(static_cast<std::uint16_t>(47720 + index)),
          hostText(bind + ":" + std::to_string(port))
    {
    }
    // A lane picked from the running test's name, in 127.1.0.0/16.
    static Lane ForCurrentTest()
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::uint32_t h = 2166136261u; // FNV-1a
        for (const char *s : {info->test_suite_name(), ".", info->name()})
            for (; *s; ++s)
                h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
        return Lane("127.1." + std::to_string(h % 250) + "." + std::to_string(1 + (h >> 8) % 250), 47760);
    }
    // More addresses of the same lane for a test that needs several (one
    // per participant or relay): the lane's last two numbers in 127.<1 + k>.0.0/16,
    // k from 1 to 100. Only a lane picked by name has them.
    std::string Sibling(int k) const { return "127." + std::to_string(1 + k) + bind.substr(bind.find('.', 4)); }

    std::string bind;
    std::uint16_t port;
    std::string hostText;

private:
    Lane(std::string address, std::uint16_t p)
        : bind(std::move(address)), port(p), hostText(bind + ":" + std::to_string(p))
    {
    }
};

} // namespace nptest
