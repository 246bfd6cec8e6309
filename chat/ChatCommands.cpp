#include "chat/ChatCommands.h"

#include "canvas/Vok3View.h"
#include "chat/ChatHost.h"
#include "chat/FieldReader.h"
#include "chat/SenderBar.h"
#include "controls/ClrBox.h"
#include "controls/StyleCommands.h"
#include "protocol/DrawMessages.h"
#include "protocol/Messages.h"
#include "resources/Resource.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdint>
#include <string>
#include <string_view>

namespace vchat
{

namespace
{

// Flag words hold at most this many letters.
constexpr std::size_t kFlagLength = 3;
// The longest text "/message" shows.
constexpr int kMaxMessageLength = 50;
constexpr int kMaxDrawLimiter = 99;

// The typed line as the commands read it: UTF-8 bytes.
struct Line {
    explicit Line(const QString &line) : text(line.toStdString()) {}
    bool Has(std::string_view part) const { return text.find(part) != std::string::npos; }
    int Scan(std::string_view pattern, std::initializer_list<Field> fields) const
    {
        return ScanFields(text, pattern, fields);
    }

    std::string text;
};

// The text between the first '[' and the first ']', and what follows that
// ']' without surrounding blanks. Call only when both occur.
void SplitBracketed(const std::string &line, std::string &inside, std::string &rest)
{
    const std::size_t open = line.find('[');
    const std::size_t close = line.find(']');
    inside = close > open ? line.substr(open + 1, close - open - 1) : std::string();
    rest = QString::fromStdString(line.substr(close + 1)).trimmed().toStdString();
}

bool HasFlag(const std::string &flags, char flag)
{
    return flags.find(flag) != std::string::npos;
}

bool OnScreen(int x, int y)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen != nullptr ? screen->geometry().size() : QSize();
    return x >= 0 && y >= 0 && x < size.width() && y < size.height();
}

// Cut to the 16 bits a message carries.
std::int16_t Short(int value)
{
    return static_cast<std::int16_t>(value);
}

COLORREF ColorOf(int r, int g, int b)
{
    return RGB(unsigned(r) & 0xFFu, unsigned(g) & 0xFFu, unsigned(b) & 0xFFu);
}

void Send(const ChatCommandTargets &targets, DPM_MESSAGE &message)
{
    if (targets.engine != nullptr)
        targets.engine->SendMsg(&message, DPID_ALLPLAYERS);
}

void ShowMessage(const ChatCommandTargets &targets, const QString &text, int x = -1, int y = -1,
                 BOOL keepFormat = FALSE)
{
    if (targets.host != nullptr)
        targets.host->ShowMessage(text, x, y, keepFormat);
}

// ---------------------------------------------------------------------------
// The commands, in table order

BOOL OnMessage(const ChatCommandTargets &targets, const QString &typed)
{
    const Line line(typed);
    if (!line.Has("/message") || !line.Has(",") || !line.Has("[") || !line.Has("]"))
        return FALSE;
    std::string inside;
    std::string rest;
    SplitBracketed(line.text, inside, rest);
    const QString text = QString::fromStdString(inside);
    if (text.toUcs4().size() > kMaxMessageLength)
        return FALSE;
    int x = 0;
    int y = 0;
    if (ScanFields(rest, "%d,%d", {&x, &y}) != 2)
        return TRUE;
    DPM_SHOWMESSAGE message;
    message.m_pt = {Short(x), Short(y)};
    message.SetText(inside);
    Send(targets, message);
    ShowMessage(targets, text, x, y, TRUE);
    return TRUE;
}

BOOL OnMoveMouse(const ChatCommandTargets &targets, const QString &typed)
{
    const Line line(typed);
    if (!line.Has("/movmouse"))
        return FALSE;
    std::string flags;
    int x = 0;
    int y = 0;
    if (line.Scan("/movmouse %3s %d,%d", {&flags, &x, &y}) != 3)
        return TRUE;
    if (HasFlag(flags, 'm') && OnScreen(x, y) && targets.host != nullptr)
        targets.host->GlideCursor(x, y);
    if (HasFlag(flags, 's')) {
        DPM_MOVEMOUSE message;
        message.m_x = Short(x);
        message.m_y = Short(y);
        Send(targets, message);
    }
    return TRUE;
}

BOOL OnLine(const ChatCommandTargets &targets, const QString &typed)
{
    const Line line(typed);
    if (!line.Has("/line") || !line.Has(","))
        return FALSE;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (line.Scan("/line %d,%d,%d,%d", {&x1, &y1, &x2, &y2}) == 4 && targets.view != nullptr) {
        targets.view->DrawLine(QPoint(x1, y1), QPoint(x1, y1), &g_localPlayer, TRUE, TRUE);
        targets.view->DrawLine(QPoint(x1, y1), QPoint(x2, y2), &g_localPlayer, FALSE, TRUE);
    }
    return TRUE;
}

// "/rect" and "/elps": letter "r" an outline, "f" filled, anything else nothing.
BOOL OnShape(const ChatCommandTargets &targets, const QString &typed, bool ellipse)
{
    const Line line(typed);
    const char *keyword = ellipse ? "/elps" : "/rect";
    if (!line.Has(keyword) || !line.Has(","))
        return FALSE;
    char letter = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    const std::string pattern = std::string(keyword) + " %c %d,%d,%d,%d";
    if (line.Scan(pattern, {&letter, &left, &top, &right, &bottom}) != 5 || (letter != 'r' && letter != 'f') ||
        targets.view == nullptr)
        return TRUE;
    const BOOL fill = letter == 'f';
    if (ellipse) {
        targets.view->DrawEllipse(QPoint(left, top), QPoint(right, bottom), &g_localPlayer, fill, TRUE);
    } else {
        const CanvasRect rect{left, top, right, bottom};
        targets.view->DrawRect(&rect, &g_localPlayer, fill, TRUE);
    }
    return TRUE;
}

BOOL OnRect(const ChatCommandTargets &targets, const QString &typed)
{
    return OnShape(targets, typed, false);
}

BOOL OnEllipse(const ChatCommandTargets &targets, const QString &typed)
{
    return OnShape(targets, typed, true);
}

BOOL OnFill(const ChatCommandTargets &targets, const QString &typed)
{
    const Line line(typed);
    if (!line.Has("/fill") || !line.Has(","))
        return FALSE;
    int r = 0, g = 0, b = 0;
    if (line.Scan("/fill %d,%d,%d", {&r, &g, &b}) == 3 && targets.view != nullptr)
        targets.view->ColorFill(ColorOf(r, g, b), TRUE);
    return TRUE;
}

BOOL OnSetPenColor(const ChatCommandTargets &targets, const QString &typed)
{
    const Line line(typed);
    if (!line.Has("/setpenclr") || !line.Has(","))
        return FALSE;
    char letter = 0;
    int r = 0, g = 0, b = 0;
    const int read = line.Scan("/setpenclr %c %d,%d,%d", {&letter, &r, &g, &b});
    if (read < 1 || (letter != 'f' && letter != 'b'))
        return FALSE;
    if (read < 4)
        return TRUE;
    COLORREF color = 0;
    vstyle::ChangeLocalPen([&](CVPenData &pen) {
        // A component of -1 keeps that component of the primary colour.
        const COLORREF primary = pen.lopnColor;
        color = ColorOf(r == -1 ? int(GetRValue(primary)) : r, g == -1 ? int(GetGValue(primary)) : g,
                        b == -1 ? int(GetBValue(primary)) : b);
        (letter == 'f' ? pen.lopnColor : pen.m_crSecondary) = color;
    });
    if (CVClrBox *box = vstyle::ColorBox()) {
        // The box then takes the colour as if it had been chosen there: the
        // colour it edits becomes it, and the pen record goes out.
        box->RefreshFromPen();
        box->SetColor(color, TRUE, -1);
        box->RefreshFromPen();
    } else {
        vstyle::SendPenData(targets.engine);
    }
    return TRUE;
}

BOOL OnSetPenSize(const ChatCommandTargets &targets, const QString &typed)
{
    const Line line(typed);
    if (!line.Has("/setpensz"))
        return FALSE;
    int width = 0;
    const int maxWidth = g_pAppState != nullptr ? g_pAppState->m_nMaxPenSize : 1;
    if (line.Scan("/setpensz %d", {&width}) != 1 || width < 1 || width > maxWidth)
        return FALSE;
    vstyle::ChangeLocalPen([width](CVPenData &pen) { pen.lopnWidth.x = width; });
    if (CVClrBox *box = vstyle::ColorBox()) {
        box->RefreshFromPen();
        box->SetWidth(TRUE, width);
    } else {
        vstyle::SendPenData(targets.engine);
    }
    return TRUE;
}

BOOL OnMoveWindow(const ChatCommandTargets &targets, const QString &typed)
{
    const Line line(typed);
    if (!line.Has("/movwnd") || !line.Has(","))
        return FALSE;
    std::string flags;
    int x = 0;
    int y = 0;
    if (line.Scan("/movwnd %3s %d,%d", {&flags, &x, &y}) != 3 || !OnScreen(x, y))
        return FALSE;
    if (HasFlag(flags, 'm') && targets.host != nullptr)
        targets.host->MoveFrame(x, y);
    if (HasFlag(flags, 's')) {
        DPM_MOVEWND message;
        message.m_x = Short(x);
        message.m_y = Short(y);
        Send(targets, message);
    }
    return TRUE;
}

BOOL OnResizeWindow(const ChatCommandTargets &targets, const QString &typed)
{
    const Line line(typed);
    if (!line.Has("/rszwnd") || !line.Has(","))
        return FALSE;
    std::string flags;
    int cx = 0;
    int cy = 0;
    if (line.Scan("/rszwnd %3s %d,%d", {&flags, &cx, &cy}) != 3)
        return TRUE;
    if (HasFlag(flags, 'm') && targets.host != nullptr)
        targets.host->ResizeFrame(cx, cy);
    if (HasFlag(flags, 's')) {
        DPM_RESIZEWND message;
        message.m_cx = Short(cx);
        message.m_cy = Short(cy);
        Send(targets, message);
    }
    return TRUE;
}

// Acts, and then lets the line go on as chat text as well.
BOOL OnSetTool(const ChatCommandTargets &targets, const QString &typed)
{
    const Line line(typed);
    if (!line.Has("/settool"))
        return FALSE;
    std::string flags;
    int n = 0;
    if (line.Scan("/settool %3s %d", {&flags, &n}) != 2 || n < 0 || n > int(ID_TOOL_LAST - ID_TOOL_FIRST))
        return FALSE;
    const UINT tool = ID_TOOL_FIRST + UINT(n);
    if (HasFlag(flags, 'm') && targets.view != nullptr)
        ChangeLocalPlayer([tool](CVPlayer &local) { local.m_pen.m_tool = tool; });
    if (HasFlag(flags, 's')) {
        DPM_SETTOOL message;
        message.m_nTool = tool;
        Send(targets, message);
    }
    return FALSE;
}

BOOL OnFaceIcon(const ChatCommandTargets &targets, const QString &typed)
{
    const Line line(typed);
    if (!line.Has("/faceicon"))
        return FALSE;
    int n = -1; // no number: the next icon
    line.Scan("/faceicon %d", {&n});
    if (targets.sender == nullptr)
        return TRUE;
    if (n == -1)
        n = targets.sender->CurrentFaceIndex() + 1;
    // The list does not wrap around: past its end nothing changes.
    const int icon = targets.sender->SelectFaceIcon(n);
    if (icon >= 0)
        ChooseFaceIcon(icon, targets.engine);
    return TRUE;
}

BOOL OnSys(const ChatCommandTargets &targets, const QString &typed)
{
    const Line line(typed);
    if (!line.Has("/sys") || !line.Has("[") || !line.Has("]"))
        return FALSE;
    std::string inside;
    std::string value;
    SplitBracketed(line.text, inside, value);
    int number = 0; // no number counts as 0
    ScanFields(value, "%d", {&number});
    CVDirectPlayThread *engine = targets.engine;
    const bool flag = number == 0 || number == 1;

    BOOL handled = FALSE;
    if (inside == "limitter") {
        if (number >= 0 && number <= kMaxDrawLimiter && g_pAppState != nullptr)
            g_pAppState->m_nDrawLimiter = number;
        handled = TRUE;
    } else if (inside == "guaranteed") {
        if (flag) {
            if (g_pAppState != nullptr)
                g_pAppState->m_bGuaranteedSend = number;
            if (engine != nullptr)
                engine->m_bGuaranteed = number;
        }
        handled = TRUE;
    } else if (inside == "priority") {
        if (flag && engine != nullptr)
            engine->SetWorkerPriority(number);
        handled = TRUE;
    } else if (inside == "ping") {
        CVPlayer player;
        if (engine != nullptr && g_pAppState != nullptr && g_pAppState->FindPlayer(DPID(number), player))
            handled = engine->Ping(DPID(number));
    } else if (inside == "blocking") {
        if (flag && engine != nullptr) {
            engine->m_bBlocking = number;
            handled = TRUE;
        }
    } else if (inside == "reject") {
        if (g_pAppState == nullptr || !g_pAppState->m_bIsHost)
            return FALSE;
        if (engine != nullptr)
            ShowMessage(targets, engine->KillPlayer(DPID(number)) ? QStringLiteral("Player was killed.")
                                                                  : QStringLiteral("User not found."));
        handled = TRUE;
    } else if (inside == "afx_shut_down") {
        if (targets.host != nullptr)
            targets.host->RequestClose();
        handled = TRUE;
    }
    if (handled)
        ShowMessage(targets, SysAcceptedText(QString::fromStdString(inside)));
    return handled;
}

const ChatCommand kCommands[] = {
    OnMessage,    OnMoveMouse,  OnLine,         OnRect,    OnEllipse,  OnFill,  OnSetPenColor,
    OnSetPenSize, OnMoveWindow, OnResizeWindow, OnSetTool, OnFaceIcon, OnSys,   nullptr,
};

} // namespace

BOOL RunChatCommands(const ChatCommandTargets &targets, const QString &line)
{
    for (const ChatCommand *command = kCommands; *command != nullptr; ++command)
        if ((*command)(targets, line))
            return TRUE;
    return FALSE;
}

QStringList ChatCommandExamples()
{
    return {
        QStringLiteral("/message [message here] -1,-1"),
        QStringLiteral("/fill 0,0,0"),
        QStringLiteral("/movwnd sm 0,0"),
        QStringLiteral("/rszwnd sm 600,400"),
        QStringLiteral("/line 0,0,100,100"),
        QStringLiteral("/rect r 0,0,250,300"),
        QStringLiteral("/elps f 0,0,600,400"),
        QStringLiteral("/setpenclr f 0,0,0"),
        QStringLiteral("/setpensz 1"),
        QStringLiteral("/movmouse sm 0,0"),
        QStringLiteral("/settool sm 0"),
        QStringLiteral("/faceicon -1"),
        QStringLiteral("/sys [limitter] 3"),
    };
}

BOOL ChooseFaceIcon(int icon, CVDirectPlayThread *engine)
{
    if (g_pAppState == nullptr || icon < 0 || icon >= g_pAppState->FaceIconCount())
        return FALSE;
    ChangeLocalPlayer([icon](CVPlayer &local) { local.m_nFaceIcon = icon; });
    g_pAppState->m_nLastUserIcon = icon;
    if (engine != nullptr)
        engine->AnnouncePlayer();
    return TRUE;
}

QString SysAcceptedText(const QString &name)
{
    return QStringLiteral("/sys command [") + name + QStringLiteral("] was acceped.");
}

} // namespace vchat
