/*
 * Applies what arrives in a session to the canvas document and the roster, and decides who acts on
 * the undo and picture blocks. OnReceived is the way in: blocks without a drawing message go to
 * OnOwnBlock, the rest to DispatchOwn or Dispatch, and applied messages are reported through
 * Committed. The picture check counts these commits and compares hashes with the host's, the
 * sender serves joiners when this side hosts, and the receiver takes in a picture when this side
 * needs one. Start puts the document into the order, which own messages and undos depend on, and
 * Stop takes it out. Hooks are tested before each call, so the class also works with none set.
 */
#include "catchup/SessionCanvas.h"

#include "canvas/CanvasDocument.h"
#include "canvas/RosterReplay.h"
#include "catchup/PictureCheck.h"
#include "catchup/PictureReceiver.h"
#include "catchup/PictureSender.h"
#include "catchup/PictureWire.h"
#include "netplay/UniqueName.h"
#include "platform/Utf8.h"
#include "protocol/DrawMessages.h"
#include "protocol/Messages.h"
#include "protocol/Player.h"
#include "protocol/UndoWire.h"
#include "session/DirectPlayThread.h"
#include "session/ServiceRef.h"
#include "settings/AppState.h"

CSessionCanvas::CSessionCanvas(CCanvasDocument *document, Hooks hooks, QObject *parent)
    : QObject(parent), m_doc(document), m_hooks(std::move(hooks))
{
    // The callbacks keep `this` and ask the hook for the engine at each send, so no engine pointer
    // is held between calls.
    m_sender = std::make_unique<CPictureSender>(
        [this](const std::vector<std::uint8_t> &block, DPID to) { return Send(block, to); });

    CPictureCheck::Hooks check;
    check.hash = [this] { return m_doc != nullptr ? m_doc->Committed().Hash() : 0; };
    check.send = [this](const std::vector<std::uint8_t> &block, bool ordered) {
        CVDirectPlayThread *engine = m_hooks.engine ? m_hooks.engine() : nullptr;
        return engine != nullptr && engine->SendOwnBlock(block, DPID_ALLPLAYERS, ordered ? TRUE : FALSE);
    };
    // ExpectRepair matters for what comes next: OnOwnBlock passes picture blocks to the receiver
    // only while it is catching up or expects a repair.
    check.mismatch = [this] {
        if (m_hooks.mismatch)
            m_hooks.mismatch();
        if (m_receiver != nullptr)
            m_receiver->ExpectRepair();
    };
    m_check = std::make_unique<CPictureCheck>(std::move(check));
}

CSessionCanvas::~CSessionCanvas() = default;

bool CSessionCanvas::Send(const std::vector<std::uint8_t> &block, DPID to) const
{
    CVDirectPlayThread *engine = m_hooks.engine ? m_hooks.engine() : nullptr;
    return engine != nullptr && engine->SendOwnBlock(block, to);
}

bool CSessionCanvas::Hosting() const
{
    return g_pAppState != nullptr && g_pAppState->m_bIsHost;
}

bool CSessionCanvas::CatchingUp() const
{
    return m_receiver != nullptr && m_receiver->IsCatchingUp();
}

// Does nothing unless there is a document, an app state and an engine that keeps an order. The
// document enters the order before the check starts, because the check's hash is taken from the
// committed picture.
void CSessionCanvas::Start()
{
    CVDirectPlayThread *engine = m_hooks.engine ? m_hooks.engine() : nullptr;
    if (m_doc == nullptr || engine == nullptr || g_pAppState == nullptr || !engine->IsOrdered())
        return;
    m_doc->BeginOrdered(g_pAppState->LocalPlayerCopy());
    m_check->Start(Hosting());
}

// The sender and the check are halted while the document is still in the order, and only then does
// it leave.
void CSessionCanvas::Stop()
{
    m_sender->Clear();
    m_check->Stop();
    if (m_doc != nullptr)
        m_doc->EndOrdered();
}

void CSessionCanvas::Forget(DPID id)
{
    m_sender->Forget(id);
}

void CSessionCanvas::OnReceived(CReceivedMessage &received)
{
    if (!received.message) {
        OnOwnBlock(received.from, received.block, received.own);
        return;
    }
    // The hook gets the first look; when it returns true it has dealt with the message, and
    // nothing is applied or counted here.
    if (m_hooks.take && m_hooks.take(received.message, received.from, received.own))
        return;
    if (received.own)
        DispatchOwn(received.message.get());
    else
        Dispatch(received.message.get(), received.from);
}

// The check counts every commit passed in, but the hook hears of them only while the document is
// in the order.
void CSessionCanvas::Committed(const DPM_MESSAGE &message, DPID from, bool own)
{
    m_check->OnCommitted();
    if (m_hooks.committed && m_doc != nullptr && m_doc->IsOrdered())
        m_hooks.committed(message, from, own);
}

void CSessionCanvas::DispatchOwn(DPM_MESSAGE *message)
{
    // Own messages are applied here only in the order, where they take their place among everyone
    // else's.
    if (message == nullptr || m_doc == nullptr || !m_doc->IsOrdered())
        return;
    if (const auto *join = dynamic_cast<const DPM_PLAYERJOIN *>(message)) {
        m_doc->CommitOwnRecord(join->m_player);
    } else if (DpmIsCanvasType(message->m_nType) || message->m_nType == DPMT_USERFONT) {
        m_doc->CommitOwn(*message, g_pAppState != nullptr ? g_pAppState->LocalPlayerCopy().m_dpid : 0);
        // The others take the session's secondary colour from it, so does
        // the order here.
        if (message->m_nType == DPMT_PENDAT && g_pAppState != nullptr)
            SpreadSecondary(static_cast<const DPM_PENDAT *>(message)->m_pen.m_crSecondary);
    } else {
        // Other types change neither picture nor record, so they are not counted as commits.
        return;
    }
    Committed(*message, g_pAppState != nullptr ? g_pAppState->LocalPlayerCopy().m_dpid : 0, true);
}

// Sorts a message from someone else by type: records update the roster, canvas types draw, and the
// rest goes to the `other` hook.
void CSessionCanvas::Dispatch(DPM_MESSAGE *message, DPID from)
{
    if (message == nullptr)
        return;
    const int type = message->m_nType;
    if (DpmIsRecordType(type))
        OnRecord(message, from);
    else if (DpmIsCanvasType(type) && m_doc != nullptr)
        ApplyReceived(message, from);
    else if (m_hooks.other)
        m_hooks.other(message, from);
    // The type alone decides. OnRecord and ApplyReceived give no result back, so a message they
    // passed over is counted as well.
    if (DpmIsRecordType(type) || DpmIsCanvasType(type))
        Committed(*message, from, false);
}

namespace
{
// The name the session gave player `id` when it came (the host makes it
// unique); empty when there is no session or no such player.
std::string GrantedName(CVDirectPlayThread *engine, DPID id)
{
    const CServiceRef directPlay = engine != nullptr ? engine->AcquireDirectPlay() : CServiceRef();
    if (!directPlay)
        return {};
    // EnumPlayers takes a plain function pointer, so the callback cannot capture anything. The id
    // to look for and the name found travel through the context pointer instead.
    struct Find {
        DPID id;
        std::string name;
    } find{id, {}};
    directPlay->EnumPlayers(
        nullptr,
        [](DPID player, DWORD, const DPNAME *name, DWORD, void *context) -> BOOL {
            auto *f = static_cast<Find *>(context);
            // TRUE goes on to the next player and FALSE ends the search. A match without a short
            // name is passed over, which leaves the result empty.
            if (player != f->id || name == nullptr || name->lpszShortNameA == nullptr)
                return TRUE;
            f->name = name->lpszShortNameA;
            return FALSE;
        },
        &find, 0);
    return find.name;
}
} // namespace

// Brings the sender's roster entry up to date. The early returns skip the recordChanged hook at
// the end, so it is called only when a case has gone through.
void CSessionCanvas::OnRecord(DPM_MESSAGE *message, DPID from)
{
    if (g_pAppState == nullptr || from == 0)
        return;
    switch (message->m_nType) {
    case DPMT_PLAYERJOIN: {
        const auto *join = dynamic_cast<DPM_PLAYERJOIN *>(message);
        if (join == nullptr)
            return;
        // Asked of the service before the roster is locked.
        const std::string granted = GrantedName(m_hooks.engine ? m_hooks.engine() : nullptr, from);
        // Held to the end of the case, because `player` points into the roster and the names
        // collected must still hold when the new one is stored.
        const auto lock = g_pAppState->LockRoster();
        CVPlayer *player = nullptr;
        // The secondary colour is one for the whole session; in the order
        // it is the one the order has set so far.
        COLORREF secondary = m_doc != nullptr && m_doc->IsOrdered()
                                 ? m_doc->Committed().Self().m_pen.m_crSecondary
                                 : g_localPlayer.m_pen.m_crSecondary;
        // A participant may rename itself, but not into someone else: the
        // name the host gave it at the join stands, and any other name
        // another player has already gets a number, as the host gives one.
        const std::string wanted = join->m_player.GetName();
        std::vector<std::string> taken;
        g_pAppState->ForEachPlayer(TRUE, [&taken, from](CVPlayer *p) {
            // The sender's own entry is left out, or a record sent again would clash with its own
            // name and gain a number.
            if (p->m_dpid != from)
                taken.push_back(p->GetName());
        });
        const std::string name = wanted == granted ? wanted : netplay::UniqueName(wanted, taken);
        if (!g_pAppState->FindPlayer(from, player) || player == nullptr) {
            // Filed under the id the session names as the sender, never
            // under the one written in the record.
            auto added = std::make_unique<CVPlayer>(join->m_player);
            added->m_dpid = from;
            vplatform::CopyToField(added->m_szName, CVPlayer::kNameSize, name);
            // A newcomer brings the session's colour with it, while a known player's new record
            // does not change it. If the session has red and a new player arrives with blue,
            // everyone turns blue; if a known player sends blue, the loop below sets it back to
            // red.
            secondary = added->m_pen.m_crSecondary;
            g_localPlayer.m_pen.m_crSecondary = secondary;
            g_pAppState->AddPlayer(std::move(added));
        } else {
            *player = join->m_player;
            // The assignment above replaced the whole entry, so the id and the name settled on
            // have to be written again after it.
            player->m_dpid = from;
            vplatform::CopyToField(player->m_szName, CVPlayer::kNameSize, name);
        }
        g_pAppState->ForEachPlayer(TRUE, [secondary](CVPlayer *p) { p->m_pen.m_crSecondary = secondary; });
        if (m_doc != nullptr)
            m_doc->SetCommittedSecondary(secondary);
        break;
    }
    case DPMT_USERSTATECHANGED: {
        const auto *state = dynamic_cast<DPM_USERSTATECHANGED *>(message);
        // Only the active flag and the face icon are taken over; the rest of the entry stays.
        if (state == nullptr || !g_pAppState->UpdatePlayer(from, [state](CVPlayer &p) {
                p.m_bActive = state->m_bActive;
                p.m_nFaceIcon = state->m_nFaceIcon;
            }))
            return;
        break;
    }
    case DPMT_USERFONT: {
        const auto *font = dynamic_cast<DPM_USERFONT *>(message);
        if (font == nullptr || !g_pAppState->UpdatePlayer(from, [font](CVPlayer &p) { p.ApplyFont(*font); }))
            return;
        break;
    }
    default:
        return;
    }
    if (m_hooks.recordChanged)
        m_hooks.recordChanged(from);
}

void CSessionCanvas::ApplyReceived(DPM_MESSAGE *message, DPID sender)
{
    vcanvas::ReplayMark mark;
    CVPlayer record;
    // The document is known to exist, as Dispatch tested it. When the replay returns false, `mark`
    // and `record` are not used and no hook is called.
    if (!vcanvas::ReplayFromRoster(*m_doc, *message, sender, &mark, &record))
        return;
    if (m_hooks.mark)
        m_hooks.mark(mark, record);
    // Pen data can change the secondary colour of the whole session, not just the sender's.
    if (message->m_nType == DPMT_PENDAT && m_hooks.secondaryChanged)
        m_hooks.secondaryChanged();
}

// Uses m_doc without a test; DispatchOwn has made sure of it before calling.
void CSessionCanvas::SpreadSecondary(COLORREF secondary)
{
    vcanvas::SpreadSecondary(*m_doc, secondary);
    if (m_hooks.secondaryChanged)
        m_hooks.secondaryChanged();
}

// Starts sending the picture and the players' records to `joiner`. Only the host does this, and
// never to nobody or to itself.
void CSessionCanvas::SendPictureTo(DPID joiner)
{
    if (m_doc == nullptr || g_pAppState == nullptr || !Hosting())
        return;
    const CVPlayer local = g_pAppState->LocalPlayerCopy();
    if (joiner == 0 || joiner == local.m_dpid)
        return;
    // In the order the picture is the committed one, and the records are
    // those it was drawn with: the host's own as the others hold it, and
    // the newcomer's too (asking again, it may have drawn before).
    const bool ordered = m_doc->IsOrdered();
    std::vector<catchup::Record> records;
    records.push_back(catchup::Record{local.m_dpid, ordered ? m_doc->Committed().Self() : local});
    // The record from the committed canvas may hold another id, so it is made to match the one
    // written beside it.
    records.back().player.m_dpid = local.m_dpid;
    {
        // The extra scope lets go of the roster before the picture is fetched and the transfer
        // starts.
        const auto lock = g_pAppState->LockRoster();
        g_pAppState->ForEachPlayer(FALSE, [&](CVPlayer *p) {
            // With host 1, player 2 and joiner 3, the list is 1, 2, 3 in the order and 1, 2
            // outside it. The host is left out here because it already stands first.
            if ((ordered || p->m_dpid != joiner) && p->m_dpid != local.m_dpid)
                records.push_back(catchup::Record{p->m_dpid, *p});
        });
    }
    // Stays a null image when there is neither an order nor a canvas; the transfer is started with
    // it all the same.
    QImage picture;
    if (ordered)
        picture = m_doc->Committed().Picture();
    else if (m_doc->HasCanvas())
        picture = m_doc->Shown();
    m_sender->Start(joiner, picture, std::move(records));
    // A checkpoint soon after this place, drawing or not: the newcomer (or
    // the participant back after a drop, or one that asked for a repair)
    // checks what it made of the picture and what followed it.
    m_check->OnCommitted();
}

// Returns true for any undo request, even one that is refused, so that OnOwnBlock stops there.
// False means the block is something else.
bool CSessionCanvas::OnUndoBlock(DPID from, const std::vector<std::uint8_t> &block, bool own)
{
    const auto request = vundo::Read(block.data(), block.size());
    if (!request)
        return false;
    if (m_doc == nullptr || !m_doc->IsOrdered())
        return true;
    CVDirectPlayThread *engine = m_hooks.engine ? m_hooks.engine() : nullptr;
    const DPID by = own ? (g_pAppState != nullptr ? g_pAppState->LocalPlayerCopy().m_dpid : 0) : from;
    // Without a session (a recording played back) what was recorded was
    // honoured by the host already.
    const bool byHost = engine == nullptr || (own ? Hosting() : engine->IsSessionHost(from));
    // Anyone may undo and redo their own steps, and the host may also undo another's, but not redo
    // them. With host 1, a request by 1 to undo a step of 3 passes, while 1 redoing for 3 or 2
    // undoing for 3 is refused.
    const bool allowed = request->target == by || (!request->redo && byHost);
    if (by == 0 || !allowed)
        return true;
    const auto outcome = m_doc->ApplyUndo(request->target, by, request->redo, own);
    // Counted whatever the outcome, so a request that found nothing to undo moves the check on
    // too.
    m_check->OnCommitted();
    if (m_hooks.committedUndo)
        m_hooks.committedUndo(block, by);
    // Only the participant who asked is told. Having no step of one's own left stays silent.
    if (own && m_hooks.undoText) {
        if (outcome == CVCommittedCanvas::Outcome::TooOld)
            m_hooks.undoText(request->redo ? QStringLiteral("That step is too old to be put back.")
                                           : QStringLiteral("That step is too old to be undone: the history "
                                                            "keeps only the newest steps."));
        else if (outcome == CVCommittedCanvas::Outcome::Nothing && request->target != by)
            m_hooks.undoText(QStringLiteral("That participant has no step left to undo."));
    }
    return true;
}

void CSessionCanvas::OnOwnBlock(DPID from, const std::vector<std::uint8_t> &block, bool own)
{
    // Undo requests are tried first; only what they do not claim is looked at as a picture
    // message.
    if (OnUndoBlock(from, block, own))
        return;
    const auto kind = catchup::KindOf(block.data(), block.size());
    if (!kind)
        return;
    CVDirectPlayThread *engine = m_hooks.engine ? m_hooks.engine() : nullptr;
    const bool hosting = Hosting();
    // A block of our own comes from the host exactly when we host; for others the engine is asked,
    // and without one nobody counts as the host.
    const bool fromHost = own ? hosting : engine != nullptr && engine->IsSessionHost(from);
    switch (*kind) {
    case catchup::Kind::Checkpoint:
        // Checked only on a picture that is whole: not while one comes in.
        if (const auto checkpoint = catchup::ReadCheckpoint(block.data(), block.size());
            checkpoint && fromHost && !CatchingUp())
            m_check->OnCheckpoint(checkpoint->id, own);
        return;
    case catchup::Kind::Checksum:
        // Unlike a checkpoint, a checksum is passed on even while a picture comes in.
        if (const auto checksum = catchup::ReadChecksum(block.data(), block.size()); checksum && fromHost)
            m_check->OnChecksum(checksum->checkpoint, checksum->hash);
        return;
    case catchup::Kind::Resend:
        // The request has no fields to use; it is read only to refuse a malformed one.
        if (!catchup::ReadResend(block.data(), block.size()))
            return;
        if (hosting && !own) {
            SendPictureTo(from); // the picture as it stands at this place
        } else if (own && m_receiver != nullptr && g_pAppState != nullptr && !hosting && !CatchingUp()) {
            // From this place on, everything waits for the host's picture.
            m_receiver->Begin(g_pAppState->LocalPlayerCopy().m_dpid, true, true);
        }
        return;
    case catchup::Kind::Ack:
    case catchup::Kind::Stop:
        // An Ack concerns only the host's sender and is dropped elsewhere. A Stop goes to the
        // sender when we host, and otherwise leaves the switch to reach the receiver.
        if (*kind == catchup::Kind::Ack || hosting) {
            if (hosting)
                m_sender->OnBlock(from, block);
            return;
        }
        break;
    default:
        break;
    }
    // Header, Piece and a Stop for a joiner arrive here. Outside a transfer or an expected repair
    // they are dropped, so a stray piece does not reach the receiver.
    if (m_receiver != nullptr && (m_receiver->IsCatchingUp() || m_receiver->ExpectingRepair()))
        m_receiver->OnBlock(from, block, fromHost);
}
