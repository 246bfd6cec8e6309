// The frame and people outside the local network: the router's forwarding of
// the session's port while hosting, the address others join at (Copy
// address), invite links (Copy invite) and joining by one.

#include "app/MainFrame.h"

#include "app/Vok3App.h"
#include "netplay/EnetDirectPlay.h"
#include "resources/Resource.h"
#include "resources/StringTable.h"
#include "session/DirectPlayThread.h"
#include "session/InviteLink.h"
#include "settings/AppState.h"

#include <QLabel>
#include <QMessageBox>

namespace
{

constexpr const char *kJoinQuestion = "Join the session at %1?";
constexpr const char *kInSessionText = "You are in a session already.\nLeave it before joining another.";
constexpr const char *kInviteCopiedText = "Invite link copied:\n%1";
// The search time of an invitation's search, per the connection dialog's
// first value.
constexpr unsigned kInviteSearchSeconds = 3;

} // namespace

// ---------------------------------------------------------------------------
// The router

void CMainFrame::StartPortMapping()
{
    if (!m_pPortMapper)
        m_pPortMapper = std::make_unique<portmap::PortMapper>(m_portMapOptions, [this](const portmap::MapStatus &status) {
            // Onto this thread; the mapper goes before the frame does, so no
            // report is under way once the frame is gone.
            QMetaObject::invokeMethod(this, [this, status] { OnPortMapStatus(status); }, Qt::QueuedConnection);
        });
    m_pPortMapper->Map(netplay::kDefaultPort);
}

void CMainFrame::StopPortMapping()
{
    if (m_pPortMapper)
        m_pPortMapper->Unmap();
    m_portMap = {};
    if (m_wndOutside != nullptr)
        m_wndOutside->hide();
}

void CMainFrame::OnPortMapStatus(const portmap::MapStatus &status)
{
    const bool hosting = m_pEngine != nullptr && m_pEngine->m_bInSession && g_pAppState != nullptr &&
                         g_pAppState->m_bIsHost;
    // What arrives of a session that is over says nothing any more.
    if (!hosting)
        return;
    m_portMap = status;
    if (m_wndOutside == nullptr)
        return;
    const QString line = QString::fromStdString(status.Line());
    m_wndOutside->setText(line);
    m_wndOutside->setToolTip(line);
    m_wndOutside->setVisible(!line.isEmpty());
}

// ---------------------------------------------------------------------------
// Copy address, Copy invite

BOOL CMainFrame::ReachableAddress(QString &address, std::uint16_t &port) const
{
    if (m_portMap.state == portmap::MapState::Mapped) {
        address = QString::fromStdString(m_portMap.outsideAddress);
        port = m_portMap.outsidePort;
        return TRUE;
    }
    address = g_pApp != nullptr ? g_pApp->GetHostAddress() : QString();
    port = netplay::kDefaultPort;
    return !address.isEmpty();
}

void CMainFrame::OnCopyIp()
{
    QString address;
    std::uint16_t port = 0;
    if (!ReachableAddress(address, port)) {
        ShowMessageRes(IDS_PLUGIN_ERROR);
        return;
    }
    // The usual port goes without saying, as the connection dialog takes it.
    const QString text = port == netplay::kDefaultPort ? address : QStringLiteral("%1:%2").arg(address).arg(port);
    if (CVok3App::CopyTextToClipboard(text))
        ShowMessageRes(IDS_CLIPBOARD_TEXT_OK);
}

void CMainFrame::OnCopyInvite()
{
    QString address;
    std::uint16_t port = 0;
    if (!ReachableAddress(address, port)) {
        ShowMessageRes(IDS_PLUGIN_ERROR);
        return;
    }
    const QString link = MakeInviteLink(address, port);
    ShowMessage(CVok3App::CopyTextToClipboard(link) ? QString::fromUtf8(kInviteCopiedText).arg(link)
                                                    : LoadResString(IDS_COPY_FAILED));
}

// ---------------------------------------------------------------------------
// Joining by an invite link

BOOL CMainFrame::JoinInvite(const InviteTarget &target)
{
    if (m_pEngine == nullptr)
        return FALSE;
    if (m_pEngine->m_bInSession) {
        ShowMessage(QString::fromUtf8(kInSessionText));
        return FALSE;
    }
    const QString question = QString::fromUtf8(kJoinQuestion).arg(target.Text());
    const bool join = m_confirm ? m_confirm(question)
                                : QMessageBox::question(this, windowTitle(), question,
                                                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    if (!join || !CheckDirectXVersion())
        return FALSE;
    if (!m_pEngine->CreateDirectPlay()) {
        ShowMessageRes(IDS_DIRECTPLAY_FAILED);
        return FALSE;
    }
    const int lastNumber = target.address.section(QLatin1Char('.'), 3, 3).toInt();
    const HRESULT hr = m_pEngine->OpenSession(DPSPGUID_TCPIP, target.HostText(), lastNumber, kInviteSearchSeconds,
                                              FALSE, this, TRUE);
    return AfterConnect(hr == DP_OK);
}
