#pragma once

// Where a message can be sent. The session engine is one; code that only
// hands messages on (the pen and style commands) takes this, so that it
// needs nothing of the session layer.

#include "platform/WinTypes.h"

class DPM_MESSAGE;

class CVMessageSink
{
public:
    virtual ~CVMessageSink() = default;
    // Sends `message` to `to` (0 = all players); the caller keeps the message.
    virtual BOOL SendMsg(DPM_MESSAGE *message, DPID to) = 0;
};
