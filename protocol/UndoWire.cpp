/*
 * Converts an undo or redo request to its 12-byte block and back. Read accepts only the exact form
 * that Write produces for a nonzero target.
 */
#include "protocol/UndoWire.h"

#include "protocol/MessageTypes.h"

namespace vundo
{

std::vector<std::uint8_t> Write(const Request &request)
{
    std::vector<std::uint8_t> out(kBlockSize, 0);
    out[4] = kOwnMessageCode;
    out[5] = request.redo ? kRedoKind : kUndoKind;
    out[6] = static_cast<std::uint8_t>(kLayoutVersion & 0xFF);
    out[7] = static_cast<std::uint8_t>(kLayoutVersion >> 8);
    // Lowest byte first: a target of 0x01020304 becomes 4, 3, 2, 1.
    for (int i = 0; i < 4; ++i)
        out[8 + i] = static_cast<std::uint8_t>(request.target >> (8 * i));
    return out;
}

std::optional<Request> Read(const std::uint8_t *block, std::size_t size)
{
    // The exact size must be settled before the fixed indexes up to 11 are read.
    if (!IsOwnMessageBlock(block, size) || size != kBlockSize)
        return std::nullopt;
    if (block[5] != kUndoKind && block[5] != kRedoKind)
        return std::nullopt;
    if ((block[6] | block[7] << 8) != kLayoutVersion)
        return std::nullopt;
    Request request;
    request.redo = block[5] == kRedoKind;
    for (int i = 0; i < 4; ++i)
        request.target |= static_cast<DPID>(block[8 + i]) << (8 * i);
    if (request.target == 0)
        return std::nullopt;
    return request;
}

} // namespace vundo
