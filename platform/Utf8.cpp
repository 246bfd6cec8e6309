#include "platform/Utf8.h"

#include <cstring>

namespace vplatform {

namespace {
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Number of bytes a sequence starting with `lead` claims; 1 for bytes that
// cannot start a sequence, so that malformed input is cut byte by byte.
std::size_t SequenceLength(unsigned char lead)
{
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF8)
        return 4;
    return 1;
}
} // namespace

std::size_t Utf8PrefixLength(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t len = SequenceLength(static_cast<unsigned char>(text[pos]));
        std::size_t end = pos + 1;
        while (end < text.size() && end < pos + len && IsContinuation(static_cast<unsigned char>(text[end])))
            ++end;
        if (end > maxBytes)
            break;
        pos = end;
    }
    return pos;
}

std::string Utf8Truncate(std::string_view text, std::size_t maxBytes)
{
    return std::string(text.substr(0, Utf8PrefixLength(text, maxBytes)));
}

void CopyToField(char *field, std::size_t fieldSize, std::string_view text)
{
    if (fieldSize == 0)
        return;
    const std::size_t n = Utf8PrefixLength(text.substr(0, text.find('\0')), fieldSize - 1);
    if (n > 0) // an empty view may have no data pointer at all
        std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, fieldSize - n);
}

std::string_view FieldText(const char *field, std::size_t fieldSize)
{
    const void *zero = std::memchr(field, 0, fieldSize);
    return std::string_view(field, zero ? static_cast<const char *>(zero) - field : fieldSize);
}

} // namespace vplatform
