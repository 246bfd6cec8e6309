/*
 * Turns a type code, and a received block when there is one, into a heap-allocated message that
 * the caller must delete. CreateFromBlock takes the code out of the header and hands over to
 * CreateMessage, which gets an object from NewMessage, stamps the code on it, checks the length
 * and lets the object read its own payload.
 */
#include "protocol/MessageQueue.h"

#include "protocol/DrawMessages.h"

#include <new>

namespace
{
// An unknown code and a failed allocation both come back as null, so CreateMessage needs a single
// test for the two.
DPM_MESSAGE *NewMessage(int type)
{
    switch (type) {
    case DPMT_MESSAGE:
        return new (std::nothrow) DPM_MESSAGE;
    case DPMT_PLAYERJOIN:
        return new (std::nothrow) DPM_PLAYERJOIN;
    case DPMT_USERSTATECHANGED:
        return new (std::nothrow) DPM_USERSTATECHANGED;
    case DPMT_USERFONT:
        return new (std::nothrow) DPM_USERFONT;
    case DPMT_CHAT:
        return new (std::nothrow) DPM_CHAT;
    case DPMT_KILLPLAYER:
        return new (std::nothrow) DPM_KILLPLAYER;
    case DPMT_MOVEWND:
        return new (std::nothrow) DPM_MOVEWND;
    case DPMT_RESIZEWND:
        return new (std::nothrow) DPM_RESIZEWND;
    case DPMT_MOVEMOUSE:
        return new (std::nothrow) DPM_MOVEMOUSE;
    case DPMT_SETTOOL:
        return new (std::nothrow) DPM_SETTOOL;
    case DPMT_PING:
        return new (std::nothrow) DPM_PING;
    case DPMT_PENDAT:
        return new (std::nothrow) DPM_PENDAT;
    case DPMT_FREELINEA:
        return new (std::nothrow) DPM_FREELINEA;
    case DPMT_FREELINEB:
    case DPMT_FREELINEB_ALT:
        return new (std::nothrow) DPM_FREELINEB;
    case DPMT_RECTFILL:
    case DPMT_RECT:
        return new (std::nothrow) DPM_RECT;
    case DPMT_ELLIPSEFILL:
    case DPMT_ELLIPSE:
        return new (std::nothrow) DPM_ELLIPSE;
    case DPMT_FLOODFILL:
        return new (std::nothrow) DPM_FLOODFILL;
    case DPMT_STRING:
        return new (std::nothrow) DPM_STRING;
    case DPMT_ERASEALL:
        return new (std::nothrow) DPM_ERASEALL;
    case DPMT_SHOWMESSAGE:
        return new (std::nothrow) DPM_SHOWMESSAGE;
    case DPMT_COLORFILL:
        return new (std::nothrow) DPM_COLORFILL;
    default:
        return nullptr;
    }
}
} // namespace

DPM_MESSAGE *CVMessageQueue::CreateMessage(int type, const std::uint8_t *block, std::size_t length)
{
    // DPM_CHAT inherits the empty ReadPayload, so a 16-byte chat block would otherwise pass the
    // length check and yield a message without text.
    if (block && type == DPMT_CHAT)
        return nullptr;
    DPM_MESSAGE *message = NewMessage(type);
    if (!message)
        return nullptr;
    // Codes that share a class keep the code that arrived.
    message->m_nType = static_cast<std::uint8_t>(type);
    if (block) {
        // The wire size is known only once the object exists. Read gets no length, so this must
        // come first: a 12-byte block with code 5 needs 44 bytes and is dropped.
        if (length < message->GetSize()) {
            delete message;
            return nullptr;
        }
        message->Read(block);
    }
    return message;
}

DPM_MESSAGE *CVMessageQueue::CreateFromBlock(const std::uint8_t *block, std::size_t length)
{
    if (!block || length < DPM_MESSAGE::kSize)
        return nullptr;
    return CreateMessage(block[DPM_MESSAGE::kTypeOffset], block, length);
}
