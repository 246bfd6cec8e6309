// Away mode: the inactivity timer, the Active and Away commands and the
// announcement of the state to the others.

#include "app/MainFrame.h"

#include "canvas/TipWnd.h"
#include "protocol/Player.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <algorithm>
#include <limits>

namespace
{

constexpr const char *kAwayText = "[Away Mode]\nYou are now in away mode.\nUsers will see your status away.";

} // namespace

// ---------------------------------------------------------------------------
// Away mode

void CMainFrame::SetAwayState(BOOL active, BOOL notify, BOOL manual)
{
    m_bManualAway = active ? FALSE : manual;
    if (!notify)
        return;
    ChangeLocalPlayer([active](CVPlayer &local) { local.m_bActive = active; });
    if (m_wndMessage != nullptr) {
        if (active) {
            m_wndMessage->SetPinned(FALSE);
        } else {
            // The notice stays until the participant is back.
            m_wndMessage->SetPinned(TRUE);
            ShowMessage(QString::fromUtf8(kAwayText));
        }
    }
    AnnounceUserState();
    UpdateCommandUI();
}

void CMainFrame::AnnounceUserState()
{
    // Without a session there is nobody to tell.
    if (m_pEngine != nullptr)
        m_pEngine->SendUserState();
}

void CMainFrame::StopAwayTimer()
{
    m_awayTimer.stop();
    m_nAwayTimer = 0;
}

void CMainFrame::OnActivateApp(BOOL active)
{
    // A period that is not a positive number of minutes means "never away".
    if (m_bManualAway || g_pAppState == nullptr || g_pAppState->m_nAwayMinutes <= 0)
        return;
    if (active) {
        StopAwayTimer();
        SetAwayState(TRUE, TRUE, FALSE);
    } else {
        SetAwayState(FALSE, FALSE, FALSE);
        if (m_nAwayTimer == 0) {
            const long long ms = static_cast<long long>(g_pAppState->m_nAwayMinutes) * 60000;
            m_awayTimer.start(static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max())));
            m_nAwayTimer = static_cast<UINT>(m_awayTimer.timerId());
        }
    }
}

void CMainFrame::OnTimer(int id)
{
    if (m_nAwayTimer != 0 && static_cast<UINT>(id) == m_nAwayTimer) {
        SetAwayState(FALSE, TRUE, FALSE);
        StopAwayTimer();
    }
}

void CMainFrame::OnActive()
{
    StopAwayTimer();
    SetAwayState(TRUE, TRUE, TRUE);
}

void CMainFrame::OnAway()
{
    SetAwayState(FALSE, TRUE, TRUE);
}
