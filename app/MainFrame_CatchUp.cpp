// The frame and a late joiner's catch-up: as host it sends the picture to
// each newcomer; as a newcomer it takes the host's picture in. The frame
// hands both the session's events and messages and shows the progress. Also
// the canvas in the host's one order and its self-check, which repairs a
// picture through the same catch-up.

#include "app/MainFrame.h"

#include "canvas/Vok3View.h"
#include "catchup/PictureCheck.h"
#include "catchup/PictureReceiver.h"
#include "catchup/PictureSender.h"
#include "catchup/PictureWire.h"
#include "controls/StyleCommands.h"
#include "protocol/Player.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <QStatusBar>
#include <QThread>

namespace
{

constexpr int kReportMs = 15000;
constexpr const char *kRepairingText = "The picture differs from the host's; asking for it again.";
constexpr const char *kSessionEndedText =
    "The session ended before the whole picture arrived (%1% received). The canvas keeps what was drawn here.";

} // namespace

void CMainFrame::CreateCatchUp()
{
    auto send = [this](const std::vector<std::uint8_t> &block, DPID to) {
        return m_pEngine != nullptr && m_pEngine->SendOwnBlock(block, to);
    };
    m_pPictureSender = std::make_unique<CPictureSender>(send);

    CPictureCheck::Hooks check;
    check.hash = [this] { return m_pView != nullptr ? m_pView->Committed().Hash() : 0; };
    check.send = [this](const std::vector<std::uint8_t> &block, bool ordered) {
        return m_pEngine != nullptr && m_pEngine->SendOwnBlock(block, DPID_ALLPLAYERS, ordered ? TRUE : FALSE);
    };
    check.mismatch = [this] {
        statusBar()->showMessage(QString::fromUtf8(kRepairingText), kReportMs);
        if (m_pPictureReceiver != nullptr)
            m_pPictureReceiver->ExpectRepair();
    };
    m_pPictureCheck = std::make_unique<CPictureCheck>(std::move(check));

    CPictureReceiver::Hooks hooks;
    hooks.dispatch = [this](DPM_MESSAGE *message, DPID from) { DispatchQueuedMessage(message, from); };
    hooks.dispatchOwn = [this](DPM_MESSAGE *message) { DispatchOwnMessage(message); };
    hooks.ownRecord = [this](const CVPlayer &record) {
        if (m_pView != nullptr && m_pView->IsOrdered())
            m_pView->Committed().Self() = record;
    };
    hooks.playerLeft = [this](DPID id) { OnPlayerLeft(id); };
    hooks.isPresent = [this](DPID id) {
        DWORD flags = 0;
        return m_pEngine != nullptr && m_pEngine->ServicePlayerFlags(id, flags);
    };
    hooks.send = send;
    hooks.rosterChanged = [this] {
        RefreshColorBox();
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
        if (m_pPictureCheck != nullptr)
            m_pPictureCheck->RepairDone();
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
    m_pPictureReceiver->Begin(g_pAppState->LocalPlayerCopy().m_dpid, m_pView != nullptr && m_pView->IsOrdered());
}

void CMainFrame::StartOrder()
{
    if (m_pView == nullptr || m_pEngine == nullptr || g_pAppState == nullptr || !m_pEngine->IsOrdered())
        return;
    m_pView->BeginOrdered(g_pAppState->LocalPlayerCopy());
    if (m_pPictureCheck != nullptr)
        m_pPictureCheck->Start(g_pAppState->m_bIsHost != FALSE);
}

void CMainFrame::StopOrder()
{
    if (m_pPictureCheck != nullptr)
        m_pPictureCheck->Stop();
    if (m_pView != nullptr)
        m_pView->EndOrdered();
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

bool CMainFrame::TakeForCatchUp(std::unique_ptr<DPM_MESSAGE> &message, DPID from, bool own)
{
    if (!IsCatchingUp())
        return false;
    const bool fromHost = !own && m_pEngine != nullptr && m_pEngine->IsSessionHost(from);
    return m_pPictureReceiver->Take(message, from, fromHost, own);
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
    // In the order the picture is the committed one, and the records are
    // those it was drawn with: the host's own as the others hold it, and
    // the newcomer's too (asking again, it may have drawn before).
    const bool ordered = m_pView->IsOrdered();
    std::vector<catchup::Record> records;
    records.push_back(catchup::Record{local.m_dpid, ordered ? m_pView->Committed().Self() : local});
    records.back().player.m_dpid = local.m_dpid;
    {
        const auto lock = g_pAppState->LockRoster();
        g_pAppState->ForEachPlayer(FALSE, [&](CVPlayer *p) {
            if ((ordered || p->m_dpid != joiner) && p->m_dpid != local.m_dpid)
                records.push_back(catchup::Record{p->m_dpid, *p});
        });
    }
    QImage picture;
    if (ordered)
        picture = m_pView->Committed().Picture();
    else if (m_pView->HasCanvas())
        picture = m_pView->Canvas();
    m_pPictureSender->Start(joiner, picture, std::move(records));
}

void CMainFrame::OnOwnMessage(DPID from, const std::vector<std::uint8_t> &block, bool own)
{
    const auto kind = catchup::KindOf(block.data(), block.size());
    if (!kind)
        return;
    const bool hosting = g_pAppState != nullptr && g_pAppState->m_bIsHost;
    const bool fromHost = own ? hosting : m_pEngine != nullptr && m_pEngine->IsSessionHost(from);
    switch (*kind) {
    case catchup::Kind::Checkpoint:
        // Checked only on a picture that is whole: not while one comes in.
        if (const auto checkpoint = catchup::ReadCheckpoint(block.data(), block.size());
            checkpoint && fromHost && m_pPictureCheck != nullptr && !IsCatchingUp())
            m_pPictureCheck->OnCheckpoint(checkpoint->id, own);
        return;
    case catchup::Kind::Checksum:
        if (const auto checksum = catchup::ReadChecksum(block.data(), block.size());
            checksum && fromHost && m_pPictureCheck != nullptr)
            m_pPictureCheck->OnChecksum(checksum->checkpoint, checksum->hash);
        return;
    case catchup::Kind::Resend:
        if (!catchup::ReadResend(block.data(), block.size()))
            return;
        if (hosting && !own) {
            SendPictureTo(from); // the picture as it stands at this place
        } else if (own && m_pPictureReceiver != nullptr && g_pAppState != nullptr && !hosting && !IsCatchingUp()) {
            // From this place on, everything waits for the host's picture.
            m_pPictureReceiver->Begin(g_pAppState->LocalPlayerCopy().m_dpid, true, true);
        }
        return;
    case catchup::Kind::Ack:
    case catchup::Kind::Stop:
        if (*kind == catchup::Kind::Ack || hosting) {
            if (m_pPictureSender != nullptr && hosting)
                m_pPictureSender->OnBlock(from, block);
            return;
        }
        break;
    default:
        break;
    }
    if (m_pPictureReceiver != nullptr &&
        (m_pPictureReceiver->IsCatchingUp() || m_pPictureReceiver->ExpectingRepair()))
        m_pPictureReceiver->OnBlock(from, block, fromHost);
}
