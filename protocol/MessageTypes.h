#pragma once

// Type codes of the wire messages (byte 4 of every block) and how each code
// may travel.

#include <cstddef>
#include <cstdint>

enum DpmType : std::uint8_t {
    DPMT_MESSAGE = 1,
    DPMT_PLAYERJOIN = 2,
    DPMT_USERSTATECHANGED = 4,
    DPMT_USERFONT = 5,
    DPMT_CHAT = 9, // built locally from chat text; never on the wire
    DPMT_KILLPLAYER = 10,
    DPMT_MOVEWND = 11,
    DPMT_RESIZEWND = 12,
    DPMT_MOVEMOUSE = 13,
    DPMT_SETTOOL = 14,
    DPMT_PING = 15,
    DPMT_PENDAT = 19,
    DPMT_FREELINEA = 20,
    DPMT_FREELINEB = 21,
    DPMT_FREELINEB_ALT = 22, // same as 21; never sent by this program
    DPMT_RECTFILL = 23,
    DPMT_RECT = 24,
    DPMT_ELLIPSEFILL = 25,
    DPMT_ELLIPSE = 26,
    DPMT_FLOODFILL = 27,
    DPMT_STRING = 28,
    DPMT_ERASEALL = 29,
    DPMT_SHOWMESSAGE = 30,
    DPMT_COLORFILL = 31,
};

// This program's own messages (the picture a late joiner catches up with)
// carry this code in byte 4. It lies outside 1-31, so a participant that
// does not know them drops them unread.
constexpr std::uint8_t kOwnMessageCode = 200;

// Whether `block` is one of this program's own messages: a whole header
// (8 bytes) with kOwnMessageCode in byte 4.
inline bool IsOwnMessageBlock(const std::uint8_t *block, std::size_t size)
{
    return block != nullptr && size >= 8 && block[4] == kOwnMessageCode;
}

constexpr int kFirstDpmType = 1;
constexpr int kLastDpmType = 31;

// Whether a message of this code may be handed to the session at all, and
// whether it goes guaranteed when the session's guaranteed switch is off.
// Unassigned codes, codes outside 1-31 and the chat code are not sendable.
bool DpmIsSendable(int type);
bool DpmIsGuaranteed(int type);

// Where a received message goes: a participant's record (1-5), or the
// canvas (18-31, the pen record and the drawing operations).
bool DpmIsRecordType(int type);
bool DpmIsCanvasType(int type);
// Whether a message of this code goes through the host's one order: the
// sendable record and canvas messages.
bool DpmIsOrdered(int type);
