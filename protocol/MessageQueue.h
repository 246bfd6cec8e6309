#pragma once

// The factory that turns received blocks into message objects. (Received
// messages travel inside the session engine's events, never through a
// queue of their own.)

#include "protocol/Messages.h"

#include <cstddef>
#include <cstdint>

class CVMessageQueue
{
public:
    CVMessageQueue() = delete;

    // A new message of the class that `type` names, owned by the caller, or
    // null for codes without a class (outside 1-31, unassigned). Without a
    // block the message holds its defaults; with one, its payload is taken
    // from the block's first GetSize() bytes, and a block shorter than that,
    // or a chat block (chat never travels as a block), gives null.
    static DPM_MESSAGE *CreateMessage(int type, const std::uint8_t *block = nullptr, std::size_t length = 0);

    // A received block of any length: null when it is shorter than the
    // header or than its type's wire size, or its type has no wire form.
    // Bytes beyond the wire size are ignored.
    static DPM_MESSAGE *CreateFromBlock(const std::uint8_t *block, std::size_t length);
};
