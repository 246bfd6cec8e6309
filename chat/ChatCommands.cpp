/*
 * Turns a typed line into an action. RunChatCommands walks kCommands, and a handler there looks
 * for its keyword, scans its fields into locals and then acts on the targets. FALSE hands the line
 * to the next handler and at the end back to the caller; TRUE stops it, even where the fields were
 * bad and nothing was done. Commands with a flag word have two independent halves, one on this
 * machine through the host or the local player and one sent through Send. Pen and face-icon
 * changes go into the local participant's record first and are announced after that.
 */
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
// The highest value "/sys [limitter]" stores; 99 itself is still taken.
constexpr int kMaxDrawLimiter = 99;

// The typed line as the commands read it: UTF-8 bytes.
struct Line {
    explicit Line(const QString &line) : text(line.toStdString()) {}
    // A plain substring search, so the keyword may stand anywhere, even inside the bracketed text
    // of another command; the order of kCommands then decides who gets the line.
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
    // Both brackets are single ASCII bytes that never occur inside a longer UTF-8 character, so
    // cutting here cannot split one. In "/sys [limitter] 3" they stand at 5 and 14, which gives
    // the 8 bytes "limitter" and the rest "3". With ']' before '[' the inside is empty.
    const std::size_t open = line.find('[');
    const std::size_t close = line.find(']');
    inside = close > open ? line.substr(open + 1, close - open - 1) : std::string();
    rest = QString::fromStdString(line.substr(close + 1)).trimmed().toStdString();
}

bool OnScreen(int x, int y)
{
    // Without a primary screen the size is QSize(), which is -1 by -1, so every point is refused.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen != nullptr ? screen->geometry().size() : QSize();
    return x >= 0 && y >= 0 && x < size.width() && y < size.height();
}

// Cut to the 16 bits a message carries.
std::int16_t Short(int value)
{
    // Values beyond the range wrap: 70000 becomes 4464.
    return static_cast<std::int16_t>(value);
}

// Each component keeps its low 8 bits, so 256 becomes 0 and -1 becomes 255. A caller that gives -1
// a meaning of its own must replace it before calling.
COLORREF ColorOf(int r, int g, int b)
{
    return RGB(unsigned(r) & 0xFFu, unsigned(g) & 0xFFu, unsigned(b) & 0xFFu);
}

// Without an engine this does nothing. Handlers carry out their local effect themselves and don't
// rely on the message for it.
void Send(const ChatCommandTargets &targets, DPM_MESSAGE &message)
{
    if (targets.engine != nullptr)
        targets.engine->SendMsg(&message, DPID_ALLPLAYERS);
}

// The two numbers of "/movmouse", "/movwnd" and "/rszwnd" to all, each cut
// to 16 bits.
template <class Message>
void SendPair(const ChatCommandTargets &targets, std::int16_t Message::*first, std::int16_t Message::*second,
              int a, int b)
{
    // The member pointers choose both the message type and the two fields to fill, so one body
    // serves three messages that name their fields differently.
    Message message;
    message.*first = Short(a);
    message.*second = Short(b);
    Send(targets, message);
}

// A flag word: "m" acts on this machine, "s" sends to the others.
struct Flags {
    // The letters are searched for, not compared as a whole: "sm" and "ms" both mean local and
    // sent, and a word with neither letter makes the command do nothing.
    std::string word;
    bool Local() const { return word.find('m') != std::string::npos; }
    bool Sent() const { return word.find('s') != std::string::npos; }
};

// The flag word and two numbers of those commands; false unless all three
// were read.
struct FlagPair : Flags {
    int a = 0;
    int b = 0;
};

bool ReadFlagPair(const Line &line, const std::string &keyword, FlagPair &fields)
{
    // "/movwnd sm 10,20" yields the word "sm", a = 10 and b = 20. On a partial read some fields
    // may already be filled, so callers must go by the result alone.
    return line.Scan(keyword + " %3s %d,%d", {&fields.word, &fields.a, &fields.b}) == 3;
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
    // The numbers are later read from the part after ']', so commas and digits inside the message
    // text cannot be mistaken for the position.
    std::string inside;
    std::string rest;
    SplitBracketed(line.text, inside, rest);
    const QString text = QString::fromStdString(inside);
    // Counts whole code points, not UTF-16 units, so an emoji counts once. A text of 51 is not
    // handled here and the line goes on.
    if (text.toUcs4().size() > kMaxMessageLength)
        return FALSE;
    int x = 0;
    int y = 0;
    if (ScanFields(rest, "%d,%d", {&x, &y}) != 2)
        return TRUE;
    DPM_SHOWMESSAGE message;
    // The others get the position cut to 16 bits; the local window below gets it as typed.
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
    FlagPair at;
    // Unreadable fields still end the line here, so a mistyped command isn't sent out as chat.
    if (!ReadFlagPair(line, "/movmouse", at))
        return TRUE;
    // The screen check guards only the local glide; a point outside this screen can still go to
    // the others.
    if (at.Local() && OnScreen(at.a, at.b) && targets.host != nullptr)
        targets.host->GlideCursor(at.a, at.b);
    // Sent unchecked: the receivers hold it to their own screens.
    if (at.Sent())
        SendPair(targets, &DPM_MOVEMOUSE::m_x, &DPM_MOVEMOUSE::m_y, at.a, at.b);
    return TRUE;
}

BOOL OnLine(const ChatCommandTargets &targets, const QString &typed)
{
    const Line line(typed);
    if (!line.Has("/line") || !line.Has(","))
        return FALSE;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (line.Scan("/line %d,%d,%d,%d", {&x1, &y1, &x2, &y2}) == 4 && targets.view != nullptr) {
        // The line takes two calls in this order: a zero-length one on the start point with the
        // flag after the player TRUE, then the segment itself with that flag FALSE.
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
    // Five fields are needed, the letter and four numbers. A short read, another letter or no view
    // ends the line with nothing drawn. "/rect r 0,0,250,300" passes with fill FALSE.
    if (line.Scan(pattern, {&letter, &left, &top, &right, &bottom}) != 5 ||
        (letter != 'r' && letter != 'f') || targets.view == nullptr)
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
    // -1 has no special meaning here, unlike in "/setpenclr": ColorOf makes it 255.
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
    // The count decides between three outcomes. With no letter or a wrong one the line goes on,
    // with one to three fields it is swallowed without effect, and with all four the colour is
    // set. "/setpenclr f 1,2" reads three and changes nothing.
    const int read = line.Scan("/setpenclr %c %d,%d,%d", {&letter, &r, &g, &b});
    if (read < 1 || (letter != 'f' && letter != 'b'))
        return FALSE;
    if (read < 4)
        return TRUE;
    // Filled inside the lambda because -1 needs the pen's present colour, and used again for the
    // colour box afterwards.
    COLORREF color = 0;
    vstyle::ChangeLocalPen([&](CVPenData &pen) {
        // A component of -1 keeps that component of the primary colour.
        const COLORREF primary = pen.lopnColor;
        // The primary colour is the source for -1 with letter 'b' too. With a primary of
        // (10,20,30), "b -1,0,-1" makes the secondary (10,0,30).
        color = ColorOf(r == -1 ? int(GetRValue(primary)) : r, g == -1 ? int(GetGValue(primary)) : g,
                        b == -1 ? int(GetBValue(primary)) : b);
        (letter == 'f' ? pen.lopnColor : pen.m_crSecondary) = color;
    });
    if (CVClrBox *box = targets.colorBox) {
        // The box then takes the colour as if it had been chosen there: the
        // colour it edits becomes it, and the pen record goes out.
        box->RefreshFromPen();
        box->SetColor(color, TRUE, -1);
        box->RefreshFromPen();
    } else {
        // With no box to pass the change on, the pen record has to be sent from here.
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
    // Without the application state the limit is 1, so only width 1 gets through.
    const int maxWidth = g_pAppState != nullptr ? g_pAppState->m_nMaxPenSize : 1;
    // A missing or out-of-range width returns FALSE, so such a line goes on as chat, where
    // "/setpenclr" swallows one with missing numbers.
    if (line.Scan("/setpensz %d", {&width}) != 1 || width < 1 || width > maxWidth)
        return FALSE;
    vstyle::ChangeLocalPen([width](CVPenData &pen) { pen.lopnWidth.x = width; });
    if (CVClrBox *box = targets.colorBox) {
        // The pen has already changed behind the box's back, so the box reloads it before the
        // width is set there.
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
    FlagPair at;
    // Here the screen check covers both halves: "/movwnd s -5,0" is neither sent nor handled, and
    // the line goes on.
    if (!ReadFlagPair(line, "/movwnd", at) || !OnScreen(at.a, at.b))
        return FALSE;
    if (at.Local() && targets.host != nullptr)
        targets.host->MoveFrame(at.a, at.b);
    if (at.Sent())
        SendPair(targets, &DPM_MOVEWND::m_x, &DPM_MOVEWND::m_y, at.a, at.b);
    return TRUE;
}

BOOL OnResizeWindow(const ChatCommandTargets &targets, const QString &typed)
{
    const Line line(typed);
    if (!line.Has("/rszwnd") || !line.Has(","))
        return FALSE;
    FlagPair size;
    // Bad fields end the line, whereas "/movwnd" lets it go on.
    if (!ReadFlagPair(line, "/rszwnd", size))
        return TRUE;
    if (size.Local() && targets.host != nullptr)
        targets.host->ResizeFrame(size.a, size.b);
    if (size.Sent())
        SendPair(targets, &DPM_RESIZEWND::m_cx, &DPM_RESIZEWND::m_cy, size.a, size.b);
    return TRUE;
}

// Acts, and then lets the line go on as chat text as well.
BOOL OnSetTool(const ChatCommandTargets &targets, const QString &typed)
{
    const Line line(typed);
    if (!line.Has("/settool"))
        return FALSE;
    Flags flags;
    int n = 0;
    // The number is an offset from ID_TOOL_FIRST, with both ends of the range allowed: 0 selects
    // ID_TOOL_FIRST itself. The message carries the resulting id, not the typed number.
    if (line.Scan("/settool %3s %d", {&flags.word, &n}) != 2 || n < 0 ||
        n > int(ID_TOOL_LAST - ID_TOOL_FIRST))
        return FALSE;
    const UINT tool = ID_TOOL_FIRST + UINT(n);
    if (flags.Local() && targets.view != nullptr)
        ChangeLocalPlayer([tool](CVPlayer &local) { local.m_pen.m_tool = tool; });
    if (flags.Sent()) {
        DPM_SETTOOL message;
        message.m_nTool = tool;
        Send(targets, message);
    }
    // FALSE even after acting, so the handlers after this one in kCommands are offered the line as
    // well.
    return FALSE;
}

BOOL OnFaceIcon(const ChatCommandTargets &targets, const QString &typed)
{
    const Line line(typed);
    if (!line.Has("/faceicon"))
        return FALSE;
    int n = -1; // no number: the next icon
    // The count is ignored on purpose: a failed read leaves n at -1, so "/faceicon" and "/faceicon
    // -1" do the same. With index 4 current, both ask for 5.
    line.Scan("/faceicon %d", {&n});
    if (targets.sender == nullptr)
        return TRUE;
    if (n == -1)
        n = targets.sender->CurrentFaceIndex() + 1;
    // The list does not wrap around: past its end nothing changes.
    const int icon = targets.sender->SelectFaceIcon(n);
    // Only an icon the list accepted is stored and announced; a negative result leaves the record
    // alone.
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
    // The result is not checked, so "/sys [guaranteed]" without a number switches it off.
    ScanFields(value, "%d", {&number});
    CVDirectPlayThread *engine = targets.engine;
    // The on/off switches change only for 0 or 1; other numbers leave them as they were.
    const bool flag = number == 0 || number == 1;

    // Decides both whether the accepted text is shown and whether the line ends here. Several
    // names set it once they are recognised, even if the number was out of range and nothing
    // changed.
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
        // A number that belongs to no known player leaves the command unhandled, and the line goes
        // on as chat.
        if (engine != nullptr && g_pAppState != nullptr && g_pAppState->FindPlayer(DPID(number), player))
            handled = engine->Ping(DPID(number));
    } else if (inside == "blocking") {
        if (flag && engine != nullptr) {
            engine->m_bBlocking = number;
            handled = TRUE;
        }
    } else if (inside == "reject") {
        // Only the host may remove a player; elsewhere the handler leaves at once, without the
        // accepted text.
        if (g_pAppState == nullptr || !g_pAppState->m_bIsHost)
            return FALSE;
        if (engine != nullptr)
            ShowMessage(targets, engine->KillPlayer(DPID(number)) ? QStringLiteral("Player was killed.")
                                                                  : QStringLiteral("User not found."));
        handled = TRUE;
    } else if (inside == "afx_shut_down") {
        if (targets.host != nullptr)
            targets.host->RequestClose();
        // The host closes only after the current command has ended, so the accepted text below is
        // still shown.
        handled = TRUE;
    }
    if (handled)
        ShowMessage(targets, SysAcceptedText(QString::fromStdString(inside)));
    return handled;
}

// The order is the priority when a line holds several keywords: "/message [/sys] 1,1" is a
// message, because OnMessage comes first. The nullptr at the end stops the loop in RunChatCommands
// and must stay last.
const ChatCommand kCommands[] = {
    OnMessage,    OnMoveMouse,  OnLine,         OnRect,    OnEllipse,  OnFill, OnSetPenColor,
    OnSetPenSize, OnMoveWindow, OnResizeWindow, OnSetTool, OnFaceIcon, OnSys,  nullptr,
};

} // namespace

BOOL RunChatCommands(const ChatCommandTargets &targets, const QString &line)
{
    for (const ChatCommand *command = kCommands; *command != nullptr; ++command)
        if ((*command)(targets, line))
            return TRUE;
    // FALSE doesn't mean that nothing happened: "/settool" may have acted already.
    return FALSE;
}

// These lines have to match the scan patterns of the handlers above, so a changed pattern needs
// its example changed too.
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
    // The record changes before AnnouncePlayer runs, so that the announcement carries the new
    // icon. Without an engine the choice is still made and remembered, and the result is TRUE.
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
