/*
 * Passes text fields through the same two helpers in both directions; source and destination must
 * each hold fieldSize bytes.
 */
#include "protocol/WireBytes.h"

#include "platform/Utf8.h"

namespace vwire
{

void PutTextField(std::uint8_t *out, const char *field, std::size_t fieldSize)
{
    vplatform::CopyToField(reinterpret_cast<char *>(out), fieldSize, vplatform::FieldText(field, fieldSize));
}

void GetTextField(char *field, const std::uint8_t *in, std::size_t fieldSize)
{
    vplatform::CopyToField(field, fieldSize,
                           vplatform::FieldText(reinterpret_cast<const char *>(in), fieldSize));
}

} // namespace vwire
