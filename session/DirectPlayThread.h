#pragma once

// The session engine: the one object through which the program sends to and
// hears from the other participants. Until a session is open every send is
// refused.

#include "platform/WinTypes.h"

#include <string>

class DPM_MESSAGE;

class CVDirectPlayThread {
public:
    CVDirectPlayThread() = default;
    virtual ~CVDirectPlayThread() = default;
    CVDirectPlayThread(const CVDirectPlayThread &) = delete;
    CVDirectPlayThread &operator=(const CVDirectPlayThread &) = delete;

    // Sends `message` to player `to` (0 = all players). The caller keeps the
    // message. True when the session accepted it.
    virtual BOOL SendMsg(DPM_MESSAGE *message, DPID to);
    // Sends chat text to the current chat target.
    virtual BOOL SendChat(const std::string &text);

    BOOL m_bInSession = FALSE;
    BOOL m_bGuaranteed = FALSE;
    BOOL m_bBlocking = FALSE;
    DPID m_idChatTarget = 0;
};
