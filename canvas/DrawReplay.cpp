// Replay of received drawing operations on the canvas view.

#include "protocol/DrawMessages.h"
#include "settings/AppState.h"

BOOL DPM_DRAWOPERATION::Draw(CVok3View *view, CVPlayer *player)
{
    return view && player;
}

void DPM_DRAWOPERATION::ShowTracker(CVok3View *, CVPlayer *, QPoint, QPoint, BOOL)
{
}

BOOL DPM_PENDAT::Draw(CVok3View *view, CVPlayer *player)
{
    if (!view || !player)
        return FALSE;
    player->m_pen = m_pen;
    // The secondary colour is one colour for the whole session. The local
    // record is shared with the session worker, hence the roster lock.
    if (g_pLocalPlayer) {
        CVAppState::RosterLock lock;
        if (g_pAppState)
            lock = g_pAppState->LockRoster();
        g_pLocalPlayer->m_pen.m_crSecondary = m_pen.m_crSecondary;
    }
    return TRUE;
}

BOOL DPM_FREELINEA::Draw(CVok3View *view, CVPlayer *player)
{
    return DPM_DRAWOPERATION::Draw(view, player);
}

BOOL DPM_FREELINEB::Draw(CVok3View *view, CVPlayer *player)
{
    return DPM_DRAWOPERATION::Draw(view, player);
}

BOOL DPM_RECT::Draw(CVok3View *view, CVPlayer *player)
{
    return DPM_DRAWOPERATION::Draw(view, player);
}

BOOL DPM_ELLIPSE::Draw(CVok3View *view, CVPlayer *player)
{
    return DPM_DRAWOPERATION::Draw(view, player);
}

BOOL DPM_FLOODFILL::Draw(CVok3View *view, CVPlayer *player)
{
    return DPM_DRAWOPERATION::Draw(view, player);
}

BOOL DPM_STRING::Draw(CVok3View *view, CVPlayer *player)
{
    return DPM_DRAWOPERATION::Draw(view, player);
}

BOOL DPM_ERASEALL::Draw(CVok3View *view, CVPlayer *player)
{
    return DPM_DRAWOPERATION::Draw(view, player);
}

BOOL DPM_SHOWMESSAGE::Draw(CVok3View *view, CVPlayer *player)
{
    return DPM_DRAWOPERATION::Draw(view, player);
}

BOOL DPM_COLORFILL::Draw(CVok3View *view, CVPlayer *player)
{
    return DPM_DRAWOPERATION::Draw(view, player);
}
