#pragma once

// The shared picture with no widget: what the window shows, the dedicated
// host keeps and saves, a recording is rendered on, and the test
// participant draws on.
//
// It holds the shown picture (one 32-bit QImage drawn only through the
// GDI-rules layer), the committed picture of the host's order with this
// participant's pending own operations and the picture's history, and the
// pattern bitmaps every replay stamps with, handed in by whoever makes the
// document. Canvas text uses the fonts of the running QGuiApplication.
//
// A view shows one document and repaints what `changed` names; nothing
// here sends, shows or locks anything. User-interface thread only.

#include "canvas/CanvasPaint.h"
#include "canvas/CommittedCanvas.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class CPatternSet;
class CVPlayer;
class DPM_MESSAGE;
namespace vgdi
{
class GdiCanvas;
}

class CCanvasDocument : public QObject
{
    Q_OBJECT
public:
    explicit CCanvasDocument(std::shared_ptr<const CPatternSet> patterns = {}, QObject *parent = nullptr);
    ~CCanvasDocument() override;

    // The pattern bitmaps replays stamp with (none: pattern pens paint nothing).
    void SetPatterns(std::shared_ptr<const CPatternSet> patterns);
    const CPatternSet *Patterns() const { return m_patterns.get(); }

    // (Re)creates the canvas at cx x cy, all white, and ends any ordered
    // session on it. A size that cannot be held on the wire (outside
    // 1..32767) gives the default size; a canvas that cannot be allocated
    // leaves the document without one: Problem() says why, and drawing
    // paints nothing.
    void Create(int cx, int cy);
    bool HasCanvas() const { return m_dc != nullptr; }
    const QString &Problem() const { return m_problem; }
    // Makes the canvas image (a null image when there is no memory for it);
    // replaceable so that a failed allocation can be simulated.
    std::function<QImage(int cx, int cy)> m_allocate;

    // The shown picture: the committed one with the pending own operations
    // drawn over it (all there is outside an ordered session).
    const QImage &Shown() const { return m_shown; }
    int Width() const { return m_shown.width(); }
    int Height() const { return m_shown.height(); }
    // The drawing layer on the shown picture; null while there is no canvas.
    vgdi::GdiCanvas *ShownDC() const { return m_dc.get(); }
    // What was drawn on the shown picture since the last call: reported
    // through `changed` and returned.
    QRect TakeShownChange();

    // ---- the host's one order ----
    void BeginOrdered(const CVPlayer &self);
    void EndOrdered();
    bool IsOrdered() const { return m_committed.IsActive(); }
    // Whether a local operation is drawn on the shown picture now (not while
    // the participant waits for the order to catch up).
    bool DrawsLocally() const { return !IsOrdered() || m_committed.Predicting(); }
    CVCommittedCanvas &Committed() { return m_committed; }
    const CVCommittedCanvas &Committed() const { return m_committed; }
    // A local message (`self` the local id) back at its place in the order.
    void CommitOwn(const DPM_MESSAGE &message, DPID self = 0);
    // The local participant record back at its place: the pen, font and
    // last point the others now replay its operations with. The session's
    // secondary colour stays as it is.
    void CommitOwnRecord(const CVPlayer &record);
    void SetCommittedSecondary(COLORREF secondary);

    // Replays a canvas or font message with `record` as its sender's record
    // (changed as the message changes it): in an ordered session into the
    // committed picture at its place, else onto the shown one. FALSE when it
    // is not such a message.
    bool Replay(const DPM_MESSAGE &message, CVPlayer &record, vcanvas::ReplayMark *mark = nullptr,
                DPID sender = 0);
    // A local operation drawn in `area` whose send was refused: taken off
    // the shown picture again (in an ordered session; outside one the
    // picture has no other copy to take it back from).
    void Retract(const QRect &area) { Changed(m_committed.Retract(area)); }

    // ---- undo and redo (ordered sessions only) ----
    // An undo or a redo at its place in the order (see CVCommittedCanvas).
    CVCommittedCanvas::Outcome ApplyUndo(DPID target, DPID by, bool redo, bool own);
    // Whether the local participant `self` has a step to undo or to redo.
    bool CanUndo(DPID self) const { return m_committed.CanUndoOwn(self); }
    bool CanRedo(DPID self) const { return m_committed.CanRedoOwn(self); }
    // The local participant's undo or redo, just sent: shown at once.
    void PredictOwn(DPID self, bool redo);

    // The picture becomes `picture`, put at the top-left corner; what it
    // does not cover turns white. In an ordered session the committed
    // picture is replaced and the pending own operations drawn over it.
    void ShowPicture(const QImage &picture);

signals:
    // This area of the shown picture changed (canvas coordinates).
    void changed(const QRect &area);
    // The canvas was made again (its size may differ).
    void recreated();

private:
    void Changed(const QRect &area);

    std::shared_ptr<const CPatternSet> m_patterns;
    QImage m_shown;
    std::unique_ptr<vgdi::GdiCanvas> m_dc;
    QString m_problem;
    CVCommittedCanvas m_committed;
};
