#pragma once

// A small borderless child window that shows one or more lines of text in a
// filled box with a thin 3-D edge and hides itself a few seconds after it
// was last shown. The canvas view uses one as its draw tracker (who drew
// what, next to the spot), the main frame one as its message window.

#include "platform/WinTypes.h"

#include <QFont>
#include <QSize>
#include <QString>
#include <QWidget>

#include <atomic>

class QPainter;

// Text layout flags, with the values of the classic text-drawing call.
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_EXPANDTABS = 0x0040;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_END_ELLIPSIS = 0x8000;
constexpr UINT TIP_DEFAULT_FORMAT =
    DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_EXPANDTABS | DT_NOCLIP | DT_END_ELLIPSIS; // 0x8155
constexpr UINT TIP_KEEP_FORMAT = static_cast<UINT>(-1);

// Number of tip windows in existence; each takes 100 + this count as its
// timer identifier.
extern std::atomic<long> g_nTipWndCount;

class CVTipWnd : public QWidget
{
    Q_OBJECT
public:
    explicit CVTipWnd(QWidget *parent = nullptr);
    ~CVTipWnd() override;

    // Makes this the child `windowName` of `parent`: hidden and zero-sized
    // until something is shown. It never takes the mouse, so the window
    // beneath keeps getting every click and drag.
    bool Create(const QString &windowName, QWidget *parent);

    UINT GetTextFormat() const { return m_nFormat; }
    void SetTextFormat(UINT format) { m_nFormat = format; }
    void SetPinned(BOOL pinned) { m_bPinned = pinned; }
    BOOL IsEnabled() const { return m_nAutoHideSecs != 0; }
    BOOL IsVisible() const { return !isHidden(); }
    QSize GetTipSize() const;
    void SetTextFont(int points, const QString &face);
    void Show(BOOL show);
    void SetText(const QString &text, UINT format);
    void SetTextColor(COLORREF color);
    void SetBkColor(COLORREF color);
    void SetAutoHide(int seconds);
    void MoveTo(int x, int y);
    void DrawTip(QPainter *dc);
    UINT StopTimer();
    UINT StartTimer();
    // The box that holds the text (the lines up to the first empty one) as
    // DrawTip lays it out, with a two-pixel edge; `resize` also sizes the window.
    void CalcSize(QSize &size, BOOL resize);
    // The layout flags the text format gives (alignment, breaking, clipping).
    int TextFlags() const;

    const QString &Text() const { return m_strText; }
    COLORREF TextColor() const { return m_crText; }
    COLORREF BkColor() const { return m_crBack; }
    const QFont &TextFont() const { return m_font; }
    UINT TimerId() const { return m_nTimerId; }
    UINT RunningTimer() const { return m_nTimer; }
    int AutoHideSecs() const { return m_nAutoHideSecs; }

    // One tick of the hide timer (what the running timer does every period).
    void OnTimer(UINT id);

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QFont m_font;
    QString m_strText;
    COLORREF m_crText = 0;
    COLORREF m_crBack = 0x00FFFFFF;
    UINT m_nTimer = 0;
    UINT m_nFormat = TIP_DEFAULT_FORMAT;
    BOOL m_bShownSinceTick = FALSE;
    BOOL m_bPinned = FALSE;
    int m_nAutoHideSecs = 5;
    UINT m_nTimerId = 0;
    int m_qtTimer = 0; // the toolkit's id of the running timer
};
