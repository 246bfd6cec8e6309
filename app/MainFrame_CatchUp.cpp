// The frame and a late joiner's catch-up: as host it sends the picture to
// each newcomer; as a newcomer it takes the host's picture in. The frame
// hands both the session's events and messages and shows the progress. The
// canvas in the host's one order, its self-check and the host's pictures are
// CSessionCanvas's, which the dedicated server uses as well; the frame adds
// what the window shows of them.

#include "app/MainFrame.h"

#include "canvas/Vok3View.h"
#include "catchup/PictureCheck.h"
#include "catchup/PictureReceiver.h"
#include "catchup/PictureSender.h"
#include "catchup/PictureWire.h"
#include "catchup/SessionCanvas.h"
#include "controls/StyleCommands.h"
#include "protocol/Messages.h"
#include "protocol/Player.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <QStatusBar>
#include <QThread>

namespace
{

// Ties a session canvas and a picture receiver together by filling their hook tables with lambdas
// that reach back into the frame. The canvas offers messages through its take hook, which passes
// them to the receiver only while a catch-up runs; the receiver gives messages back through its
// dispatch hooks, which end in the same canvas. CreateCatchUp has to run first, since the other
// methods check for the two objects and do nothing, or answer no, until they exist. BeginCatchUp
// starts a newcomer's intake and EndCatchUp breaks it off, while StartOrder and StopOrder only
// switch the canvas.
constexpr int kReportMs = 15000;
constexpr const char *kRepairingText = "The picture differs from the host's; asking for it again.";
constexpr const char *kSessionEndedText =
    "The session ended before the whole picture arrived (%1% received). The canvas keeps what was drawn here.";
constexpr const char *kDroppedText =
    "The connection dropped before the whole picture arrived (%1% received); it comes again once back.";

} // namespace

void CMainFrame::CreateCatchUp()
{
    CSessionCanvas::Hooks canvas;
    // Asked for at each use instead of being stored, so the canvas follows m_pEngine when it
    // changes or is null.
    canvas.engine = [this] { return m_pEngine; };
    canvas.other = [this](DPM_MESSAGE *message, DPID from) {
        const int type = message->m_nType;
        // Types 8 to 15 go on to the frame, chat to one handler and the rest of the range to the
        // other. A type outside the range, such as 16, is dropped here.
        if (type >= 8 && type <= 15)
            type == DPMT_CHAT ? OnChatMessage(message, from) : OnControlMessage(message, from);
    };
    canvas.recordChanged = [this](DPID id) {
        RefreshColorBox();
        FillRecipientList();
        UpdatePlayerItem(id, TRUE);
    };
    canvas.mismatch = [this] { statusBar()->showMessage(QString::fromUtf8(kRepairingText), kReportMs); };
    canvas.mark = [this](const vcanvas::ReplayMark &mark, const CVPlayer &sender) {
        if (m_pView != nullptr)
            m_pView->ShowMark(mark, sender);
    };
    canvas.secondaryChanged = [this] {
        UpdateCommandUI();
        RefreshColorBox();
    };
    canvas.undoText = [this](const QString &text) { statusBar()->showMessage(text, kReportMs); };
    // The owning pointer goes by reference, so the receiver can keep the message beyond this call
    // by moving it out.
    canvas.take = [this](std::unique_ptr<DPM_MESSAGE> &message, DPID from, bool own) {
        return TakeForCatchUp(message, from, own);
    };
    m_pSessionCanvas = std::make_unique<CSessionCanvas>(Document(), std::move(canvas));

    CPictureReceiver::Hooks hooks;
    hooks.dispatch = [this](DPM_MESSAGE *message, DPID from) { m_pSessionCanvas->Dispatch(message, from); };
    hooks.dispatchOwn = [this](DPM_MESSAGE *message) { m_pSessionCanvas->DispatchOwn(message); };
    // Only an ordered view has its committed copy of the local player replaced; otherwise the
    // record is ignored.
    hooks.ownRecord = [this](const CVPlayer &record) {
        if (m_pView != nullptr && m_pView->IsOrdered())
            m_pView->Committed().Self() = record;
    };
    hooks.playerLeft = [this](DPID id) { OnPlayerLeft(id); };
    // Only the success of the lookup counts as presence; the flags it fills in are not looked at.
    // Without an engine nobody is present.
    hooks.isPresent = [this](DPID id) {
        DWORD flags = 0;
        return m_pEngine != nullptr && m_pEngine->ServicePlayerFlags(id, flags);
    };
    hooks.send = [this](const std::vector<std::uint8_t> &block, DPID to) { return m_pSessionCanvas->Send(block, to); };
    hooks.rosterChanged = [this] {
        RefreshColorBox();
        FillRecipientList();
        RebuildUserList();
        OnUpdateFrameTitle(TRUE);
    };
    // Shown without a time limit, so the progress stays until the next text replaces it or an
    // empty text clears it.
    hooks.progress = [this](const QString &text) {
        if (text.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(text);
    };
    // The closing text appears in the status bar for 15 seconds and in the message window too.
    // RepairDone then tells the self-check that the picture it may have asked for is dealt with.
    hooks.report = [this](const QString &text, bool) {
        statusBar()->showMessage(text, kReportMs);
        ShowMessage(text);
        m_pSessionCanvas->Check()->RepairDone();
    };
    m_pPictureReceiver = std::make_unique<CPictureReceiver>(Document(), std::move(hooks));
    // The canvas gets a plain pointer while the frame keeps ownership, so the receiver must not be
    // replaced without setting it here again.
    m_pSessionCanvas->SetReceiver(m_pPictureReceiver.get());
}

void CMainFrame::TapOwnSends(CVDirectPlayThread *engine)
{
    if (engine == nullptr)
        return;
    // Only the window's own sends matter, and only its thread may look.
    engine->SetSendTap([this](const DPM_MESSAGE &message, DPID to) {
        // The thread is compared first, so a send from another thread never reads
        // m_pPictureReceiver.
        if (QThread::currentThread() == thread() && m_pPictureReceiver)
            m_pPictureReceiver->OnOwnSent(message, to);
    });
}

void CMainFrame::BeginCatchUp()
{
    // A host has the picture already and takes none in. The application state is needed as well,
    // because the local player's id comes from it.
    if (m_pPictureReceiver == nullptr || g_pAppState == nullptr || g_pAppState->m_bIsHost)
        return;
    m_pPictureReceiver->Begin(g_pAppState->LocalPlayerCopy().m_dpid, m_pView != nullptr && m_pView->IsOrdered());
}

void CMainFrame::StartOrder()
{
    if (m_pSessionCanvas != nullptr)
        m_pSessionCanvas->Start();
}

void CMainFrame::StopOrder()
{
    if (m_pSessionCanvas != nullptr)
        m_pSessionCanvas->Stop();
}

void CMainFrame::EndCatchUp(BOOL dropped)
{
    // The text goes over with its %1 still open; the share received is not known here.
    if (m_pPictureReceiver != nullptr)
        m_pPictureReceiver->Abort(QString::fromUtf8(dropped ? kDroppedText : kSessionEndedText));
    if (m_pSessionCanvas != nullptr)
        m_pSessionCanvas->Sender()->Clear();
}

BOOL CMainFrame::IsCatchingUp() const
{
    return m_pPictureReceiver != nullptr && m_pPictureReceiver->IsCatchingUp();
}

bool CMainFrame::TakeForCatchUp(std::unique_ptr<DPM_MESSAGE> &message, DPID from, bool own)
{
    if (!IsCatchingUp())
        return false;
    // A message of our own never counts as the host's, even when the engine names us as the host.
    const bool fromHost = !own && m_pEngine != nullptr && m_pEngine->IsSessionHost(from);
    return m_pPictureReceiver->Take(message, from, fromHost, own);
}

bool CMainFrame::DeferLeavingForCatchUp(DPID id)
{
    // The canvas forgets the player at once, even when the receiver then defers the leaving. The
    // result is TRUE only for such a deferral.
    if (m_pSessionCanvas != nullptr)
        m_pSessionCanvas->Forget(id);
    return m_pPictureReceiver != nullptr && m_pPictureReceiver->DeferLeaving(id);
}

CPictureSender *CMainFrame::PictureSender() const
{
    return m_pSessionCanvas != nullptr ? m_pSessionCanvas->Sender() : nullptr;
}
