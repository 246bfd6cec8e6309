#pragma once

// An undo or a redo as it travels: one of this program's own messages
// (byte 4 is kOwnMessageCode), always through the host's one order, so that
// every canvas takes the step out (or puts it back) at the same place.
//
// Block: bytes 0-3 zero, byte 4 kOwnMessageCode, byte 5 the kind (8 undo,
// 9 redo), bytes 6-7 the layout version (1), then the target u32: the
// participant whose newest step is taken out (the sender's own, or, from
// the host, anyone's); for a redo the sender itself. 12 bytes.
//
// The reader refuses a block cut short, one with bytes left over, another
// version or kind, and a target of zero.

#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vundo
{

constexpr std::uint8_t kUndoKind = 8;
constexpr std::uint8_t kRedoKind = 9;
constexpr std::uint16_t kLayoutVersion = 1;
constexpr std::size_t kBlockSize = 12;

struct Request {
    bool redo = false;
    DPID target = 0;
};

std::vector<std::uint8_t> Write(const Request &request);
std::optional<Request> Read(const std::uint8_t *block, std::size_t size);

} // namespace vundo
