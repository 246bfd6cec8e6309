#pragma once

// A session's canvas as the host's one order makes it: one piece of code for
// the window and for the dedicated server alike.
//
//  - Received canvas and record messages go into the committed picture with
//    their senders' records (the roster), the local participant's own come
//    back at their places; the session's one secondary colour follows them.
//  - The self-check: the host puts checkpoints into the order, everyone
//    compares hashes at them.
//  - While hosting: a newcomer's picture, taken the moment its join is
//    handled, and a repaired picture at the place a participant asked for
//    it, both through CPictureSender.
// A joiner's side of the catch-up (CPictureReceiver) belongs to the window;
// it is handed in with SetReceiver, and the server has none.
//
// The canvas is a canvas document (shown by the window's view; the server's
// has no view). User-interface thread only.

#include "canvas/CanvasPaint.h"
#include "platform/WinTypes.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CPictureCheck;
class CPictureReceiver;
class CPictureSender;
class CVDirectPlayThread;
class CCanvasDocument;
class CVPlayer;
class DPM_MESSAGE;
struct CReceivedMessage;

class CSessionCanvas : public QObject
{
    Q_OBJECT
public:
    struct Hooks {
        // The session engine now (may be null).
        std::function<CVDirectPlayThread *()> engine;
        // Messages that are neither canvas nor record messages (chat, the
        // window's control messages).
        std::function<void(DPM_MESSAGE *message, DPID from)> other;
        // A participant's record changed (its pen, state or font): what
        // shows it may follow.
        std::function<void(DPID id)> recordChanged;
        // The self-check found the picture different from the host's; the
        // request for it is on its way.
        std::function<void()> mismatch;
        // A received message the joiner's catch-up holds back (TRUE): it is
        // not handled now.
        std::function<bool(std::unique_ptr<DPM_MESSAGE> &message, DPID from, bool own)> take;
        // A canvas or record message has just gone into the committed
        // picture (`own`: the local participant's, back at its place).
        std::function<void(const DPM_MESSAGE &message, DPID from, bool own)> committed;
        // Where a replayed operation of `sender` shows its name.
        std::function<void(const vcanvas::ReplayMark &mark, const CVPlayer &sender)> mark;
        // The session's one secondary colour changed: whatever shows the
        // local pen follows.
        std::function<void()> secondaryChanged;
        // An undo or redo went into the committed picture at its place
        // (`block` as it travelled, `by` who asked).
        std::function<void(const std::vector<std::uint8_t> &block, DPID by)> committedUndo;
        // Something about the local participant's undo the user should read.
        std::function<void(const QString &text)> undoText;
    };

    CSessionCanvas(CCanvasDocument *document, Hooks hooks, QObject *parent = nullptr);
    ~CSessionCanvas() override;

    void SetReceiver(CPictureReceiver *receiver) { m_receiver = receiver; }
    CPictureSender *Sender() const { return m_sender.get(); }
    CPictureCheck *Check() const { return m_check.get(); }

    // The canvas follows the host's order of the session just opened (when
    // the engine orders), with the self-check; Stop: no longer, and the
    // pictures going out end.
    void Start();
    void Stop();

    // What the engine received, one message at a time, in its order.
    void OnReceived(CReceivedMessage &received);
    // A received message handed to its handler by its type, and a local
    // message back at its place in the order.
    void Dispatch(DPM_MESSAGE *message, DPID from);
    void DispatchOwn(DPM_MESSAGE *message);
    // A block of this program's own kind; `own`: a local one back at its
    // place in the order.
    void OnOwnBlock(DPID from, const std::vector<std::uint8_t> &block, bool own);

    // Hosting: `joiner`'s picture as the committed canvas stands now, with
    // the records it was drawn with.
    void SendPictureTo(DPID joiner);
    // The player left: a picture going to it ends.
    void Forget(DPID id);
    // Sends a block of this program's own kind to one player (guaranteed,
    // outside the order); false without a session.
    bool Send(const std::vector<std::uint8_t> &block, DPID to) const;

private:
    bool Hosting() const;
    bool CatchingUp() const;
    void OnRecord(DPM_MESSAGE *message, DPID from);
    // An undo or redo at its place: honoured when it is the sender's own
    // step, or the host's undo of anyone's.
    bool OnUndoBlock(DPID from, const std::vector<std::uint8_t> &block, bool own);
    // A canvas message of `sender` replayed with its roster record.
    void ApplyReceived(DPM_MESSAGE *message, DPID sender);
    void SpreadSecondary(COLORREF secondary);
    void Committed(const DPM_MESSAGE &message, DPID from, bool own);

    CCanvasDocument *m_doc;
    Hooks m_hooks;
    CPictureReceiver *m_receiver = nullptr;
    std::unique_ptr<CPictureSender> m_sender;
    std::unique_ptr<CPictureCheck> m_check;
};
