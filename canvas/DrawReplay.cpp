// Replay of received drawing operations on the canvas view: each operation
// runs through the same primitive that drew it on the sender's canvas, with
// the sender's pen record and without sending it on.

#include "protocol/DrawMessages.h"

#include "canvas/TipWnd.h"
#include "canvas/Vok3View.h"
#include "session/Player.h"
#include "settings/AppState.h"

namespace
{

// Puts the sender's colours the way they were when it drew the operation,
// for the length of one replay.
class SwapForReplay
{
public:
    // The flag is kept beside the pen so that the destructor toggles exactly when the constructor
    // did.
    SwapForReplay(CVPenData &pen, BOOL swapped) : m_pen(pen), m_bSwapped(swapped != 0)
    {
        if (m_bSwapped)
            m_pen.ToggleSecondary();
    }
    // Toggles back on leaving the scope, early returns included, so the scope decides how long the
    // pen stays changed.
    ~SwapForReplay()
    {
        if (m_bSwapped)
            m_pen.ToggleSecondary();
    }
    // A copy would toggle the pen once more in its own destructor and leave the colours exchanged.
    SwapForReplay(const SwapForReplay &) = delete;
    SwapForReplay &operator=(const SwapForReplay &) = delete;

private:
    CVPenData &m_pen;
    bool m_bSwapped;
};

QString PlayerName(const CVPlayer &player)
{
    // The length stops at the end of the array, so a name that fills it without a terminating zero
    // is not read past it.
    return QString::fromUtf8(player.m_szName,
                             static_cast<qsizetype>(qstrnlen(player.m_szName, sizeof player.m_szName)));
}

CanvasRect RectOf(POINTS p1, POINTS p2)
{
    return CanvasRect{p1.x, p1.y, p2.x, p2.y};
}

} // namespace

BOOL DPM_DRAWOPERATION::Draw(CVok3View *view, CVPlayer *player)
{
    return view != nullptr && player != nullptr;
}

void DPM_DRAWOPERATION::ShowTracker(CVok3View *view, CVPlayer *player, QPoint a, QPoint b, BOOL userColor)
{
    if (view == nullptr || player == nullptr)
        return;
    CVTipWnd &tracker = view->Tracker();
    if (!tracker.IsEnabled())
        return;
    // The first point when it is in sight, else the second, in sight or not.
    const QPoint chosen = view->VisibleCanvasRect().contains(a) ? a : b;
    const QPoint client = view->CanvasToClient(chosen);
    if (userColor)
        tracker.SetTextColor(player->m_pen.lopnColor);
    tracker.SetText(PlayerName(*player), TIP_KEEP_FORMAT);
    // Two pixels left of the point and two below: a point at client 100, 50 puts the tip at 98,
    // 52. Text and place are set before Show, so a hidden tip appears finished.
    tracker.MoveTo(client.x() - 2, client.y() + 2);
    tracker.Show(TRUE);
}

BOOL DPM_PENDAT::Draw(CVok3View *view, CVPlayer *player)
{
    if (view == nullptr || player == nullptr)
        return FALSE;
    player->m_pen = m_pen;
    // The secondary colour is one colour for the whole session.
    const COLORREF secondary = m_pen.m_crSecondary;
    ChangeLocalPlayer([secondary](CVPlayer &local) { local.m_pen.m_crSecondary = secondary; });
    return TRUE;
}

BOOL DPM_FREELINEA::Draw(CVok3View *view, CVPlayer *player)
{
    if (view == nullptr || player == nullptr)
        return FALSE;
    // Paints nothing: the point is only the start for the DPM_FREELINEB that follows.
    player->m_ptLast = ToQPoint(m_pt);
    return TRUE;
}

BOOL DPM_FREELINEB::Draw(CVok3View *view, CVPlayer *player)
{
    if (view == nullptr || player == nullptr)
        return FALSE;
    const QPoint from = ToQPoint(ToPoints(player->m_ptLast));
    const QPoint to = ToQPoint(m_pt);
    {
        // The block ends before ShowTracker, which reads the pen's colour: the name thus takes the
        // recorded colour, not the swapped one.
        SwapForReplay swap(player->m_pen, m_bSwap);
        view->DrawLine(from, to, player, FALSE, FALSE);
    }
    // The end becomes the next start: after a start at 10,10 the messages 20,10 and 20,30 draw
    // 10,10 to 20,10, then 20,10 to 20,30.
    player->m_ptLast = to;
    ShowTracker(view, player, to, from, view->TrackerUserColor());
    return TRUE;
}

BOOL DPM_RECT::Draw(CVok3View *view, CVPlayer *player)
{
    if (view == nullptr || player == nullptr)
        return FALSE;
    const CanvasRect r = RectOf(m_pt1, m_pt2);
    {
        SwapForReplay swap(player->m_pen, m_bSwap);
        view->DrawRect(&r, player, m_bFill != 0, FALSE);
    }
    ShowTracker(view, player, ToQPoint(m_pt1), ToQPoint(m_pt2), view->TrackerUserColor());
    return TRUE;
}

BOOL DPM_ELLIPSE::Draw(CVok3View *view, CVPlayer *player)
{
    if (view == nullptr || player == nullptr)
        return FALSE;
    {
        SwapForReplay swap(player->m_pen, m_bSwap);
        view->DrawEllipse(ToQPoint(m_pt1), ToQPoint(m_pt2), player, m_bFill != 0, FALSE);
    }
    ShowTracker(view, player, ToQPoint(m_pt1), ToQPoint(m_pt2), view->TrackerUserColor());
    return TRUE;
}

BOOL DPM_FLOODFILL::Draw(CVok3View *view, CVPlayer *player)
{
    if (view == nullptr || player == nullptr)
        return FALSE;
    // Shown before the swap, since the swap here lasts until the method returns and would change
    // the colour the name takes.
    ShowTracker(view, player, ToQPoint(m_pt), ToQPoint(m_pt), view->TrackerUserColor());
    SwapForReplay swap(player->m_pen, m_bSwap);
    view->FloodFill(ToQPoint(m_pt), player, FALSE);
    return TRUE;
}

BOOL DPM_STRING::Draw(CVok3View *view, CVPlayer *player)
{
    if (view == nullptr || player == nullptr)
        return FALSE;
    view->DrawString(ToQPoint(m_pt), QString::fromStdString(GetText()), player, FALSE);
    return TRUE;
}

BOOL DPM_SHOWMESSAGE::Draw(CVok3View *view, CVPlayer *player)
{
    if (view == nullptr || player == nullptr)
        return FALSE;
    ShowTracker(view, player, ToQPoint(m_pt), ToQPoint(m_pt), view->TrackerUserColor());
    return TRUE;
}

BOOL DPM_ERASEALL::Draw(CVok3View *view, CVPlayer *player)
{
    if (view == nullptr || player == nullptr)
        return FALSE;
    {
        SwapForReplay swap(player->m_pen, m_bSwap);
        // A second toggle, independent of the first: with m_bSwap 0 and m_bUsePrimary 0 the pen is
        // toggled once, with 1 and 0 twice, with 0 and 1 not at all. The destructors run in
        // reverse order at the end of the block.
        SwapForReplay erase(player->m_pen, !m_bUsePrimary);
        view->DrawRect(nullptr, player, TRUE, FALSE);
    }
    // An erase has no point to follow, so the tip takes a fixed place and its text colour stays as
    // it was.
    CVTipWnd &tracker = view->Tracker();
    tracker.SetText(PlayerName(*player) + QStringLiteral(" Erased Canvas."), TIP_KEEP_FORMAT);
    tracker.MoveTo(1, 1);
    tracker.Show(TRUE);
    return TRUE;
}

BOOL DPM_COLORFILL::Draw(CVok3View *view, CVPlayer *player)
{
    if (view == nullptr || player == nullptr)
        return FALSE;
    // The colour travels in the message, so neither the player's pen nor a swap plays a part.
    view->ColorFill(m_crColor, FALSE);
    return TRUE;
}
