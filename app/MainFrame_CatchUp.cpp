// The frame and a late joiner's catch-up: as host it sends the picture to
// each newcomer; as a newcomer it takes the host's picture in. The frame
// hands both the session's events and messages and shows the progress.

#include "app/MainFrame.h"

#include "canvas/Vok3View.h"
#include "catchup/PictureReceiver.h"
#include "catchup/PictureSender.h"
#include "controls/StyleCommands.h"
#include "session/DirectPlayThread.h"
#include "session/Player.h"
#include "settings/AppState.h"

#include <QStatusBar>
#include <QThread>

namespace
{

constexpr int kReportMs = 15000;
constexpr const char *kSessionEndedText =
    "The session ended before the whole picture arrived (%1% received). The canvas keeps what was drawn here.";

} // namespace

void CMainFrame::CreateCatchUp()
{
    auto send = [this](const std::vector<std::uint8_t> &block, DPID to) {
        return m_pEngine != nullptr && m_pEngine->SendOwnBlock(block, to);
    };
    m_pPictureSender = std::make_unique<CPictureSender>(send);

    CPictureReceiver::Hooks hooks;
    hooks.dispatch = [this](DPM_MESSAGE *message, DPID from) { DispatchQueuedMessage(message, from); };
    hooks.playerLeft = [this](DPID id) { OnPlayerLeft(id); };
    hooks.isPresent = [this](DPID id) {
        DWORD flags = 0;
        return m_pEngine != nullptr && m_pEngine->ServicePlayerFlags(id, flags);
    };
    hooks.send = send;
    hooks.rosterChanged = [this] {
        vstyle::RefreshColorBox();
        FillRecipientList();
        RebuildUserList();
        OnUpdateFrameTitle(TRUE);
    };
    hooks.progress = [this](const QString &text) {
        if (text.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(text);
    };
    hooks.report = [this](const QString &text, bool) {
        statusBar()->showMessage(text, kReportMs);
        ShowMessage(text);
    };
    m_pPictureReceiver = std::make_unique<CPictureReceiver>(m_pView, std::move(hooks));
}

void CMainFrame::TapOwnSends(CVDirectPlayThread *engine)
{
    if (engine == nullptr)
        return;
    // Only the window's own sends matter, and only its thread may look.
    engine->SetSendTap([this](const DPM_MESSAGE &message, DPID to) {
        if (QThread::currentThread() == thread() && m_pPictureReceiver)
            m_pPictureReceiver->OnOwnSent(message, to);
    });
}

void CMainFrame::BeginCatchUp()
{
    if (m_pPictureReceiver == nullptr || g_pAppState == nullptr || g_pAppState->m_bIsHost)
        return;
    m_pPictureReceiver->Begin(g_pAppState->LocalPlayerCopy().m_dpid);
}

void CMainFrame::EndCatchUp()
{
    if (m_pPictureReceiver != nullptr)
        m_pPictureReceiver->Abort(QString::fromUtf8(kSessionEndedText));
    if (m_pPictureSender != nullptr)
        m_pPictureSender->Clear();
}

BOOL CMainFrame::IsCatchingUp() const
{
    return m_pPictureReceiver != nullptr && m_pPictureReceiver->IsCatchingUp();
}

bool CMainFrame::TakeForCatchUp(std::unique_ptr<DPM_MESSAGE> &message, DPID from)
{
    if (!IsCatchingUp())
        return false;
    const bool fromHost = m_pEngine != nullptr && m_pEngine->IsSessionHost(from);
    return m_pPictureReceiver->Take(message, from, fromHost);
}

bool CMainFrame::DeferLeavingForCatchUp(DPID id)
{
    if (m_pPictureSender != nullptr)
        m_pPictureSender->Forget(id);
    return m_pPictureReceiver != nullptr && m_pPictureReceiver->DeferLeaving(id);
}

void CMainFrame::SendPictureTo(DPID joiner)
{
    if (m_pPictureSender == nullptr || m_pView == nullptr || g_pAppState == nullptr || !g_pAppState->m_bIsHost)
        return;
    const CVPlayer local = g_pAppState->LocalPlayerCopy();
    if (joiner == 0 || joiner == local.m_dpid)
        return;
    // The records as they stand with this picture: the host's own and every
    // other participant's but the newcomer's.
    std::vector<catchup::Record> records;
    records.push_back(catchup::Record{local.m_dpid, local});
    {
        const auto lock = g_pAppState->LockRoster();
        g_pAppState->ForEachPlayer(FALSE, [&](CVPlayer *p) {
            if (p->m_dpid != joiner && p->m_dpid != local.m_dpid)
                records.push_back(catchup::Record{p->m_dpid, *p});
        });
    }
    m_pPictureSender->Start(joiner, m_pView->HasCanvas() ? m_pView->Canvas() : QImage(), std::move(records));
}

void CMainFrame::OnOwnMessage(DPID from, const std::vector<std::uint8_t> &block)
{
    const auto kind = catchup::KindOf(block.data(), block.size());
    if (!kind)
        return;
    const bool hosting = g_pAppState != nullptr && g_pAppState->m_bIsHost;
    if (*kind == catchup::Kind::Ack || (*kind == catchup::Kind::Stop && hosting)) {
        if (m_pPictureSender != nullptr && hosting)
            m_pPictureSender->OnBlock(from, block);
        return;
    }
    if (m_pPictureReceiver != nullptr && m_pPictureReceiver->IsCatchingUp())
        m_pPictureReceiver->OnBlock(from, block, m_pEngine != nullptr && m_pEngine->IsSessionHost(from));
}
