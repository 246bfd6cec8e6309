/*
 * Creates the style bar and the colour box for the frame and turns the pen commands into changes
 * of the local pen. Edits pass through ChangeLocalPen; after an accepted style or a mask flip
 * SendPenData sends the whole record, while the pen or brush choice only refills the bar.
 */
#include "controls/StyleCommands.h"

#include "controls/ClrBox.h"
#include "controls/ToolBar.h"
#include "protocol/DrawMessages.h"
#include "protocol/MessageSink.h"
#include "protocol/PenData.h"
#include "resources/Resource.h"
#include "settings/AppState.h"

#include <QMainWindow>
#include <QWindow>

namespace vstyle
{

CVToolBar *CreatePenStyleBar(QMainWindow *frame, const std::function<QAction *(UINT)> &actionFor,
                             const CPatternSet *patterns)
{
    if (!frame)
        return nullptr;
    auto *bar = new CVToolBar(frame);
    if (!bar->CreateBar(frame, ID_PENSTYLE_BAR, kStyleListWidth, actionFor)) {
        delete bar;
        return nullptr;
    }
    // This prepares only the pictures; the list itself stays empty until FillStyles runs.
    bar->ShowPatterns(patterns);
    bar->setWindowTitle(QStringLiteral("ﾄﾞﾛｰﾂｰﾙ"));
    frame->addToolBar(Qt::TopToolBarArea, bar);
    return bar;
}

CVClrBox *CreateColorBox(QWidget *frame)
{
    if (!frame)
        return nullptr;
    return new CVClrBox(frame);
}

void PlaceColorBox(CVClrBox *box, QWidget *frame)
{
    if (!box || !frame)
        return;
    box->move(frame->mapToGlobal(QPoint(frame->width() / 2, frame->height() / 2)));
    box->show();
    // A widget's window handle exists only once its native window is created, so this follows
    // show().
    if (box->windowHandle() && frame->windowHandle())
        box->windowHandle()->setTransientParent(frame->windowHandle());
}

void ChangeLocalPen(const std::function<void(CVPenData &)> &change)
{
    ChangeLocalPlayer([&change](CVPlayer &local) { change(local.m_pen); });
}

// With five line styles, pen mode takes 0 to 4 and anything from kPatternStyleBase up, and refuses
// the values between. In brush mode 3 is stored as hatch 2, which FillStyles turns back into
// position 3.
BOOL ApplyStyleValue(int value, CVPenData &pen)
{
    if (pen.m_bPenMode) {
        const int lineStyles = int(CVToolBar::LineStyleNames().size());
        if (value < 0 || (value >= lineStyles && value < int(kPatternStyleBase)))
            return FALSE;
        pen.lopnStyle = UINT(value);
        return TRUE;
    }
    const int fillStyles = int(CVToolBar::FillStyleNames().size());
    if (value < 0 || value >= fillStyles)
        return FALSE;
    if (value == 0)
        pen.SetBrushStyle(BS_SOLID, 0);
    else
        pen.SetBrushStyle(BS_HATCHED, value - 1);
    return TRUE;
}

BOOL SendPenData(CVMessageSink *engine)
{
    if (!engine || !g_pLocalPlayer)
        return FALSE;
    DPM_PENDAT message;
    message.m_bSwap = FALSE;
    message.m_pen = g_pLocalPlayer->m_pen;
    // The record is the pen as it is between strokes: a swap of the moment
    // (a right button held) travels with each drawing message instead.
    message.m_pen.m_bSecondary = FALSE;
    return engine->SendMsg(&message, 0);
}

void OnPenStyle(const CVToolBar *bar, CVMessageSink *engine)
{
    if (!bar)
        return;
    const int value = bar->GetSelectedValue();
    BOOL changed = FALSE;
    // The lambda writes to changed by reference; if it refuses the value or is not run, changed
    // stays FALSE and nothing is sent.
    ChangeLocalPen([&](CVPenData &pen) { changed = ApplyStyleValue(value, pen); });
    if (changed)
        SendPenData(engine);
}

void OnPenOrBrush(UINT id, CVToolBar *bar)
{
    // Any id but ID_PEN selects brush mode. This comes before the refill because FillStyles picks
    // its list by m_bPenMode.
    ChangeLocalPen([id](CVPenData &pen) { pen.m_bPenMode = id == ID_PEN; });
    if (bar && g_pLocalPlayer)
        bar->FillStyles(g_pLocalPlayer->m_pen);
}

void OnMask(CVMessageSink *engine)
{
    ChangeLocalPen([](CVPenData &pen) { pen.m_bMask = !pen.m_bMask; });
    SendPenData(engine);
}

} // namespace vstyle
