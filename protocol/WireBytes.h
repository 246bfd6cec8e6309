#pragma once

// Little-endian reading and writing of wire fields, byte by byte, so the
// layout is the same on any host.

#include <cstddef>
#include <cstdint>

namespace vwire
{

inline void PutU32(std::uint8_t *out, std::uint32_t v)
{
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void PutI32(std::uint8_t *out, std::int32_t v)
{
    PutU32(out, static_cast<std::uint32_t>(v));
}
inline void PutI16(std::uint8_t *out, std::int16_t v)
{
    const auto u = static_cast<std::uint16_t>(v);
    out[0] = static_cast<std::uint8_t>(u);
    out[1] = static_cast<std::uint8_t>(u >> 8);
}

inline std::uint32_t GetU32(const std::uint8_t *in)
{
    return std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16) |
           (std::uint32_t{in[3]} << 24);
}
inline std::int32_t GetI32(const std::uint8_t *in)
{
    return static_cast<std::int32_t>(GetU32(in));
}
inline std::int16_t GetI16(const std::uint8_t *in)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(in[0] | (in[1] << 8)));
}

// Text fields: the writer zero-fills the whole field after the text; the
// reader takes the text up to its terminator or the field's end.
// Both cut a text that fills its field to fieldSize - 1 bytes of whole
// UTF-8 characters.
void PutTextField(std::uint8_t *out, const char *field, std::size_t fieldSize);
void GetTextField(char *field, const std::uint8_t *in, std::size_t fieldSize);

} // namespace vwire
