#include "session/DirectPlayThread.h"

BOOL CVDirectPlayThread::SendMsg(DPM_MESSAGE *, DPID)
{
    return FALSE; // no session can be open yet
}

BOOL CVDirectPlayThread::SendChat(const std::string &)
{
    return FALSE;
}
