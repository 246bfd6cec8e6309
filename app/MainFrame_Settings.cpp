// The settings command: the settings sheet and what its changes call for.

#include "app/MainFrame.h"

#include "canvas/TipWnd.h"
#include "canvas/Vok3View.h"
#include "resources/Resource.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"
#include "settings/SettingsSheet.h"
#include "settings/SettingsSheetChatPage.h"
#include "settings/SettingsSheetUserPage.h"
#include "settings/SettingsSheetWndPage.h"

namespace
{

// Shows the settings sheet and, once it is accepted, passes on only what changed. AfterSettings
// reads the change flags of each page and informs the engine, the view or the message window
// accordingly. However many pages changed, one message closes the whole, chosen by how the session
// update went.
constexpr const char *kSheetCaption = "Setteings";
// The message window's font size, whatever the tracker's.
constexpr int kMessageFontSize = 14;

} // namespace

void CMainFrame::OnSettings()
{
    CVPropertySheet sheet(QString::fromUtf8(kSheetCaption), this, 0);
    if (sheet.exec() == QDialog::Accepted)
        AfterSettings(sheet);
}

void CMainFrame::AfterSettings(CVPropertySheet &sheet)
{
    // An accepted sheet without changes ends here, with no message.
    if (g_pAppState == nullptr || sheet.GetChangedFlags() == 0)
        return;
    sheet.m_userPage->ExchangePlayer(g_pLocalPlayer, FALSE);
    OnUpdateFrameTitle(TRUE);

    const int userChanges = sheet.m_userPage->m_nChanged;
    if ((userChanges & CHANGED_NAME) != 0 && m_pEngine != nullptr)
        m_pEngine->AnnouncePlayer();

    UINT message = IDS_SETTINGS_CHANGED;
    // Only a host has a session description to update. Without an engine the update counts as
    // failed, and the closing message says so.
    if ((userChanges & CHANGED_HOST) != 0 && g_pAppState->m_bIsHost) {
        // The service may raise the maximum to the players already there.
        const BOOL updated = m_pEngine != nullptr &&
                             m_pEngine->UpdateSessionDesc(g_pAppState->m_bSessionOpen, g_pAppState->m_nMaxPlayerCount);
        message = updated ? IDS_SESSION_STATUS_CHANGED : IDS_DIRECTPLAY_FAILED;
    }

    if ((sheet.m_wndPage->m_nChanged & CHANGED_WINDOW) != 0) {
        if (m_pView != nullptr)
            m_pView->ApplyTrackerSettings(g_pAppState->m_bTrackerUserColor);
        if (m_wndMessage != nullptr)
            m_wndMessage->SetTextFont(kMessageFontSize, g_pAppState->m_strTrackerFont);
        OnUpdateFrameTitle(TRUE);
    }

    // Takes effect on the running engine at once, without reconnecting.
    if ((sheet.m_chatPage->m_nChanged & CHANGED_OTHER) != 0 && m_pEngine != nullptr)
        m_pEngine->m_bGuaranteed = sheet.m_chatPage->m_bSendGuaranteed;

    ShowMessageRes(message, -1, -1, FALSE);
}
