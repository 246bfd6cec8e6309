#pragma once

// The locked first-in, first-out queue that carries received messages from
// the session engine's worker to the user-interface thread, and the factory
// that turns received blocks into message objects.

#include "protocol/Messages.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

class CVMessageQueue
{
public:
    CVMessageQueue() = default;
    // Deletes every message still held.
    ~CVMessageQueue();
    CVMessageQueue(const CVMessageQueue &) = delete;
    CVMessageQueue &operator=(const CVMessageQueue &) = delete;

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

    // Takes ownership; a null message is ignored.
    void Push(DPM_MESSAGE *message);
    // Hands the oldest message to the caller through `slot`; FALSE, with
    // `slot` untouched, when the queue is empty.
    BOOL Pop(DPM_MESSAGE **slot);

private:
    std::mutex m_lock;
    std::deque<DPM_MESSAGE *> m_messages;
};

extern CVMessageQueue g_messageQueue;
