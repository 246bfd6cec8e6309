/*
 * Picks a free name by trying the wanted one first, then numbered variants from 2 upwards, each
 * checked against the whole taken list.
 */
#include "netplay/UniqueName.h"

#include <algorithm>

namespace netplay
{

namespace
{
// `text` cut to at most `bytes`, never inside a UTF-8 character.
std::string_view CutAt(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    // `text[bytes]` is the first byte dropped; a continuation byte (10xxxxxx) there means a split
    // character, so the cut moves back.
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return text.substr(0, bytes);
}
} // namespace

std::string UniqueName(std::string_view wanted, const std::vector<std::string> &taken)
{
    auto free = [&taken](const std::string &name) {
        return std::find(taken.begin(), taken.end(), name) == taken.end();
    };
    std::string name(CutAt(wanted, kShownNameBytes));
    for (std::size_t n = 2; !free(name); ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        // Cut afresh from `wanted`, so suffixes never pile up: " (2)" leaves it 45 of the 49
        // bytes.
        name = std::string(CutAt(wanted, kShownNameBytes - suffix.size())) + suffix;
    }
    return name;
}

} // namespace netplay
