/*
 * Takes a canvas message through three stages: the sender's record is copied out of the roster,
 * the document replays the message on that copy, and the drawing fields go back under the lock. A
 * pen message then passes its secondary colour on to all records; that step takes the lock itself,
 * so it runs after the write-back has released it.
 */
#include "canvas/RosterReplay.h"

#include "canvas/CanvasDocument.h"
#include "protocol/DrawMessages.h"
#include "protocol/Player.h"
#include "settings/AppState.h"

#include <cstring>

namespace vcanvas
{

bool ReplayFromRoster(CCanvasDocument &document, const DPM_MESSAGE &message, DPID sender, ReplayMark *mark,
                      CVPlayer *replayedWith)
{
    if (g_pAppState == nullptr || !DpmIsCanvasType(message.m_nType))
        return false;
    CVPlayer record;
    if (!g_pAppState->FindPlayer(sender, record))
        return false;
    document.Replay(message, record, mark, sender);
    {
        const CVAppState::RosterLock lock = g_pAppState->LockRoster();
        CVPlayer *player = nullptr;
        // Looked up again because the sender may have left while the message was painted. The
        // pointer is used only under the lock.
        if (g_pAppState->FindPlayer(sender, player) && player != nullptr) {
            player->m_pen = record.m_pen;
            player->m_ptLast = record.m_ptLast;
            std::memcpy(player->m_szFontFace, record.m_szFontFace, sizeof player->m_szFontFace);
            player->m_nFontSize = record.m_nFontSize;
        }
    }
    if (message.m_nType == DPMT_PENDAT)
        SpreadSecondary(document, static_cast<const DPM_PENDAT &>(message).m_pen.m_crSecondary);
    if (replayedWith != nullptr)
        *replayedWith = record;
    return true;
}

void SpreadSecondary(CCanvasDocument &document, COLORREF secondary)
{
    // Without a roster the local pen and the committed picture still get the colour.
    if (g_pAppState != nullptr) {
        const CVAppState::RosterLock lock = g_pAppState->LockRoster();
        g_pAppState->ForEachPlayer(TRUE, [secondary](CVPlayer *each) { each->m_pen.m_crSecondary = secondary; });
    }
    ChangeLocalPlayer([secondary](CVPlayer &local) { local.m_pen.m_crSecondary = secondary; });
    document.SetCommittedSecondary(secondary);
}

} // namespace vcanvas
