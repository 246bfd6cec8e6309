/*
 * Holds the canvas on screen as an image with a drawing surface over it, and reports each changed
 * area through a signal. Create comes first, since the other steps work on the image and surface
 * it makes. Between BeginOrdered and EndOrdered, messages and pictures go to the committed canvas,
 * which updates the shown image and returns the area to repaint; otherwise they are drawn straight
 * onto the surface.
 */
#include "canvas/CanvasDocument.h"

#include "platform/GdiCanvas.h"
#include "platform/PatternSet.h"
#include "protocol/Messages.h"
#include "settings/AppState.h"

#include <cstring>

namespace
{

// Canvas points travel as signed 16-bit numbers.
constexpr int kMaxCanvasSide = 32767;
constexpr COLORREF kCanvasColor = 0x00FFFFFF;

} // namespace

CCanvasDocument::CCanvasDocument(std::shared_ptr<const CPatternSet> patterns, QObject *parent)
    : QObject(parent), m_patterns(std::move(patterns))
{
    m_committed.SetPatterns(m_patterns.get());
}

CCanvasDocument::~CCanvasDocument() = default;

void CCanvasDocument::SetPatterns(std::shared_ptr<const CPatternSet> patterns)
{
    // The committed canvas gets a bare pointer, while ownership stays here. The assignment may
    // free the old set, so the new pointer must follow at once.
    m_patterns = std::move(patterns);
    m_committed.SetPatterns(m_patterns.get());
}

void CCanvasDocument::Create(int cx, int cy)
{
    // The order matters: the committed canvas was given pointers to the image and the surface, and
    // the surface draws on the image, so each user goes before what it uses.
    m_committed.Stop();
    m_dc.reset();
    m_shown = QImage();
    // One bad side replaces both: 0 x 900 gives the default width and the default height.
    if (cx < 1 || cy < 1 || cx > kMaxCanvasSide || cy > kMaxCanvasSide) {
        cx = CVAppState::DefaultInt("ViewPort CX Size");
        cy = CVAppState::DefaultInt("ViewPort CY Size");
    }
    m_problem.clear();
    m_shown = m_allocate ? m_allocate(cx, cy) : QImage(cx, cy, QImage::Format_RGB32);
    if (!m_shown.isNull()) {
        m_dc = std::make_unique<vgdi::GdiCanvas>(&m_shown);
        m_dc->FillSolidRect(QRect(0, 0, cx, cy), kCanvasColor);
        // Drops the area dirtied by the fill, as recreated() already announces the whole canvas.
        m_dc->TakeDirtyRect();
    } else {
        m_problem = QStringLiteral("The canvas of %1 x %2 pixels could not be made: there is not enough "
                                   "memory. Nothing can be drawn or shown until the program is started "
                                   "with a smaller canvas (ViewPort CX Size, ViewPort CY Size).")
                        .arg(cx)
                        .arg(cy);
        qWarning("%s", qPrintable(m_problem));
    }
    emit recreated();
}

void CCanvasDocument::Changed(const QRect &area)
{
    if (!area.isEmpty())
        emit changed(area);
}

// Taking the area also clears it, so a second call with no drawing between returns an empty
// rectangle and emits nothing.
QRect CCanvasDocument::TakeShownChange()
{
    const QRect area = m_dc ? m_dc->TakeDirtyRect() : QRect();
    Changed(area);
    return area;
}

void CCanvasDocument::BeginOrdered(const CVPlayer &self)
{
    m_committed.Start(&m_shown, m_dc.get(), self);
}

void CCanvasDocument::EndOrdered()
{
    m_committed.Stop();
}

void CCanvasDocument::CommitOwn(const DPM_MESSAGE &message, DPID self)
{
    Changed(m_committed.CommitOwn(message, self));
}

void CCanvasDocument::CommitOwnRecord(const CVPlayer &record)
{
    CVPlayer &self = m_committed.Self();
    // The incoming record replaces everything except the committed secondary colour, which changes
    // through SetCommittedSecondary.
    const COLORREF secondary = self.m_pen.m_crSecondary;
    self = record;
    self.m_pen.m_crSecondary = secondary;
}

void CCanvasDocument::SetCommittedSecondary(COLORREF secondary)
{
    m_committed.Self().m_pen.m_crSecondary = secondary;
}

bool CCanvasDocument::Replay(const DPM_MESSAGE &message, CVPlayer &record, vcanvas::ReplayMark *mark, DPID sender)
{
    if (!m_dc)
        return false;
    // In ordered mode the result is true even if nothing visible changed; `sender` matters only on
    // this path.
    if (IsOrdered()) {
        Changed(m_committed.ApplyOther(message, record, mark, sender));
        return true;
    }
    if (!vcanvas::Replay(*m_dc, message, record, m_patterns.get(), mark))
        return false;
    TakeShownChange();
    return true;
}

CVCommittedCanvas::Outcome CCanvasDocument::ApplyUndo(DPID target, DPID by, bool redo, bool own)
{
    QRect changed;
    const CVCommittedCanvas::Outcome outcome = m_committed.ApplyUndo(target, by, redo, own, &changed);
    Changed(changed);
    return outcome;
}

void CCanvasDocument::PredictOwn(DPID self, bool redo)
{
    Changed(m_committed.PredictOwn(self, redo));
}

void CCanvasDocument::ShowPicture(const QImage &picture)
{
    if (!m_dc)
        return;
    if (IsOrdered()) {
        Changed(m_committed.SetPicture(picture));
        return;
    }
    // Clears first, so a picture of 800 x 600 on a larger canvas leaves white around it; a larger
    // picture is cropped.
    m_dc->FillSolidRect(m_shown.rect(), kCanvasColor);
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    const int width = std::min(source.width(), Width());
    const int height = std::min(source.height(), Height());
    // Copies row by row because the two images may differ in bytes per line; RGB32 takes 4 bytes a
    // pixel.
    for (int y = 0; y < height; ++y)
        std::memcpy(m_shown.scanLine(y), source.constScanLine(y), static_cast<std::size_t>(width) * 4);
    // The copy bypasses the surface, so its own dirty area is discarded and the full canvas
    // reported.
    m_dc->TakeDirtyRect();
    Changed(m_shown.rect());
}
