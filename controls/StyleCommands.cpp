#include "controls/StyleCommands.h"

#include "app/MainFrame.h"
#include "canvas/PenData.h"
#include "controls/ClrBox.h"
#include "controls/ToolBar.h"
#include "protocol/DrawMessages.h"
#include "resources/Resource.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

namespace vstyle
{

CVToolBar *CreatePenStyleBar(CMainFrame *frame)
{
    if (!frame)
        return nullptr;
    auto *bar = new CVToolBar(frame);
    if (!bar->CreateBar(frame, ID_PENSTYLE_BAR, kStyleListWidth,
                        [frame](UINT id) { return frame->Action(id); })) {
        delete bar;
        return nullptr;
    }
    const QString moduleDir = g_pAppState ? g_pAppState->m_strModuleDir : QString();
    bar->LoadPatterns(moduleDir + QStringLiteral("patterns"));
    bar->setWindowTitle(QStringLiteral("ﾄﾞﾛｰﾂｰﾙ"));
    frame->addToolBar(Qt::TopToolBarArea, bar);
    return bar;
}

CVClrBox *CreateColorBox(CMainFrame *frame)
{
    if (!frame)
        return nullptr;
    auto *box = new CVClrBox(frame);
    box->show();
    // A pop-up window: the centre of the client area is read as a screen point.
    const QRect client = frame->rect();
    box->move((client.left() + client.left() + client.width()) / 2,
              (client.top() + client.top() + client.height()) / 2);
    return box;
}

CVClrBox *ColorBox()
{
    return g_pMainFrame ? g_pMainFrame->findChild<CVClrBox *>(QString(), Qt::FindDirectChildrenOnly)
                        : nullptr;
}

void RefreshColorBox()
{
    if (CVClrBox *box = ColorBox())
        box->RefreshFromPen();
}

void ChangeLocalPen(const std::function<void(CVPenData &)> &change)
{
    if (!g_pLocalPlayer)
        return;
    if (!g_pAppState) {
        change(g_pLocalPlayer->m_pen);
        return;
    }
    const auto lock = g_pAppState->LockRoster();
    change(g_pLocalPlayer->m_pen);
}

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

BOOL SendPenData(CVDirectPlayThread *engine)
{
    if (!engine || !g_pLocalPlayer)
        return FALSE;
    DPM_PENDAT message;
    message.m_bSwap = FALSE;
    message.m_pen = g_pLocalPlayer->m_pen;
    return engine->SendMsg(&message, 0);
}

BOOL SendLocalPenData()
{
    return SendPenData(g_pMainFrame ? g_pMainFrame->m_pEngine : nullptr);
}

void OnPenStyle(const CVToolBar *bar, CVDirectPlayThread *engine)
{
    if (!bar)
        return;
    const int value = bar->GetSelectedValue();
    BOOL changed = FALSE;
    ChangeLocalPen([&](CVPenData &pen) { changed = ApplyStyleValue(value, pen); });
    if (changed)
        SendPenData(engine);
}

void OnPenOrBrush(UINT id, CVToolBar *bar)
{
    ChangeLocalPen([id](CVPenData &pen) { pen.m_bPenMode = id == ID_PEN; });
    if (bar && g_pLocalPlayer)
        bar->FillStyles(g_pLocalPlayer->m_pen);
}

void OnMask(CVDirectPlayThread *engine)
{
    ChangeLocalPen([](CVPenData &pen) { pen.m_bMask = !pen.m_bMask; });
    SendPenData(engine);
}

} // namespace vstyle
