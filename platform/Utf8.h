#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vplatform {

// Length of the longest prefix of `text` that fits in `maxBytes` bytes and
// does not end inside a UTF-8 character.
std::size_t Utf8PrefixLength(std::string_view text, std::size_t maxBytes);

// `text` cut to at most `maxBytes` bytes on a character boundary.
std::string Utf8Truncate(std::string_view text, std::size_t maxBytes);

// Copies `text` into a fixed field of `fieldSize` bytes: at most
// fieldSize - 1 bytes of whole characters, then a terminating zero; the
// rest of the field is zero-filled. A zero-sized field is left alone.
void CopyToField(char *field, std::size_t fieldSize, std::string_view text);

// The text held in a fixed field: up to its first zero byte or its end.
std::string_view FieldText(const char *field, std::size_t fieldSize);

} // namespace vplatform
