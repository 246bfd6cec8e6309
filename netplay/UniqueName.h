#pragma once

// A host gives every player a name no other player in its session has: a
// newcomer who asks for a name already there (the host's, or another
// participant's, byte for byte) gets it with " (2)", " (3)", ... added, so
// that nobody can chat or draw under someone else's name.

#include <string>
#include <string_view>
#include <vector>

namespace netplay
{

// The longest name the program shows: a longer one is cut to it, and its
// end gives way to a number (whole characters only).
constexpr std::size_t kShownNameBytes = 49;

std::string UniqueName(std::string_view wanted, const std::vector<std::string> &taken);

} // namespace netplay
