// The frame and the sealed connections of a session: the short code of each
// connection (beside the participant in the user list; a joiner's own in
// the status bar) that people may compare to rule out someone in the
// middle, and the host's word that it slows every password try.

#include "app/MainFrame.h"

#include "netplay/HostAdmission.h"
#include "netplay/SessionSeal.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <QLabel>

namespace
{
constexpr const char *kCodeText = "Session code %1";
constexpr const char *kCodeTip =
    "Your host sees the same code for your connection. If the host reads out another "
    "one, someone is in between: leave the session.";
constexpr const char *kSlowedText = "Many wrong passwords: every password try is slowed down";
constexpr const char *kSlowedTip =
    "More wrong passwords came in the last minute than a session allows, from whatever addresses. Until it "
    "calms down, everyone who joins with the password waits a little longer.";
} // namespace

QString CMainFrame::SessionCodeOf(DPID id) const
{
    if (m_pEngine == nullptr || g_pAppState == nullptr)
        return {};
    const CServiceRef directPlay = m_pEngine->AcquireDirectPlay();
    netplay::ISessionSeal *seal = directPlay ? netplay::SessionSealOf(directPlay.get()) : nullptr;
    if (seal == nullptr)
        return {};
    // A joiner's one connection is to its host: the code goes beside the host.
    if (!g_pAppState->m_bIsHost) {
        DWORD flags = 0;
        if (directPlay->GetPlayerFlags(id, &flags) != DP_OK || (flags & DPPLAYER_SESSIONHOST) == 0)
            return {};
    }
    return QString::fromStdString(seal->SessionCode(id));
}

void CMainFrame::UpdateSealPane()
{
    if (m_wndSeal == nullptr)
        return;
    QString text, tip;
    const CServiceRef directPlay =
        m_pEngine != nullptr && m_pEngine->m_bInSession ? m_pEngine->AcquireDirectPlay() : CServiceRef();
    if (directPlay && g_pAppState != nullptr) {
        if (g_pAppState->m_bIsHost) {
            netplay::IHostAdmission *admission = netplay::HostAdmissionOf(directPlay.get());
            if (admission != nullptr && admission->PasswordsSlowed()) {
                text = QString::fromUtf8(kSlowedText);
                tip = QString::fromUtf8(kSlowedTip);
            }
        } else if (netplay::ISessionSeal *seal = netplay::SessionSealOf(directPlay.get())) {
            const std::string code = seal->SessionCode(0);
            if (!code.empty()) {
                text = QString::fromUtf8(kCodeText).arg(QString::fromStdString(code));
                tip = QString::fromUtf8(kCodeTip);
            }
        }
    }
    if (m_wndSeal->text() != text) {
        m_wndSeal->setText(text);
        m_wndSeal->setToolTip(tip);
        m_wndSeal->setVisible(!text.isEmpty());
    }
}
