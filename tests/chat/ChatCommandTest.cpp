// The typed commands as one table: each line with whether it is handled
// (a line nobody handles goes out as chat text), the messages it sends, the
// text it shows, and what it changes or draws.

#include "ChatFixture.h"

#include "canvas/Vok3View.h"
#include "chat/ChatCommands.h"
#include "chat/SenderBar.h"
#include "protocol/DrawMessages.h"
#include "resources/Resource.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace
{

// 0x51 is 81 in decimal, the number the "[ping]" and "[reject]" rows type to name this player. No
// player has 82, so the "[ping] 82" row expects a refusal.
constexpr DPID kPeer = 0x51;
// The colour of untouched canvas: a pixel that differs from it counts as drawn on, an equal one as
// left alone.
const QRgb kWhite = qRgb(255, 255, 255);

// Declared ahead because the types depend on each other: a Step takes the fixture, CommandCase
// holds Steps, and the fixture has CommandCase as its parameter type.
class CommandTest;
using Step = std::function<void(CommandTest &)>;

// One row of the table. The two steps come last and have defaults, so a row can stop after
// `shown`. `check` stands before `setup` although it runs after it, because more rows need a
// check; a row with a setup alone passes nullptr for the check.
struct CommandCase {
    // Screen sizes are filled in by WithScreen when the test runs, since the table itself is built
    // before main.
    std::string line; // "{W}" and "{H}" stand for the screen's width and height
    bool handled;
    // Compared as a whole with the engine's record, so an empty list demands that nothing was
    // sent.
    std::vector<int> sent;            // message types, in order
    // An empty optional demands that no message was shown; it does not mean that the message is
    // ignored.
    std::optional<std::string> shown; // the message shown, if any
    Step check = {};
    Step setup = {};
};

// Each row gets a fresh fixture, so what one line changes does not reach the next. The members are
// public because the steps are lambdas outside the class and reach them through the reference they
// are given.
class CommandTest : public ::testing::TestWithParam<CommandCase>
{
protected:
    CommandTest()
    {
        // m_state already exists here, as member initialisers run before this body. The global
        // only borrows it.
        g_pAppState = m_state.get();
        // The upper limit the pen rows lean on: "/setpensz 10" is taken, "/setpensz 11" is
        // refused.
        m_state->m_nMaxPenSize = 10;
        // Differs from the 3 and the 0 that the "[limitter]" rows set, so the 5 left after
        // "[limitter] 300" shows that the value was not touched.
        m_state->m_nDrawLimiter = 5;
        // Three icons give the indexes 0 to 2, which makes "/faceicon 7" out of range.
        SetFaceIcons(*m_state, 3);
        g_localPlayer = CVPlayer("me", 0x30);
        // Three different parts, so a row can tell which of them a -1 kept: "-1,0,-1" turns (10,
        // 20, 30) into (10, 0, 30).
        g_localPlayer.m_pen.lopnColor = RGB(10, 20, 30);
        m_state->AddPlayer(std::make_unique<CVPlayer>("peer", kPeer));
        m_view = std::make_unique<CVok3View>();
        m_view->OnInitialUpdate();
        // The view and the command targets share one engine, so whatever either sends ends up in
        // the same ordered record.
        m_view->SetSendEngine(&m_engine);
        m_sender.FillFaceIcons(0);
    }
    ~CommandTest() override
    {
        // The view is destroyed while the global still points at the state. Left to the member
        // destructors, it would go only after this body had set the pointer to null.
        m_view.reset();
        g_pAppState = nullptr;
        g_localPlayer = CVPlayer();
    }

public:
    // Hands the line to the commands with the fixture's own parts as targets, so the effects can
    // be read back from m_host, m_view, m_engine and m_sender.
    BOOL Run(const std::string &line)
    {
        const vchat::ChatCommandTargets targets{&m_host, m_view.get(), &m_engine, &m_sender};
        return vchat::RunChatCommands(targets, QString::fromStdString(line));
    }
    QRgb Pixel(int x, int y) const { return m_view->Canvas().pixel(x, y); }
    const CVPenData &Pen() const { return g_localPlayer.m_pen; }

    std::unique_ptr<CVAppState> m_state = std::make_unique<CVAppState>();
    ChatEngine m_engine;
    RecordingHost m_host;
    std::unique_ptr<CVok3View> m_view;
    CVSenderBar m_sender;
};

// Puts the real screen size into a line. On a screen 1080 pixels high, "/movwnd sm 0,{H}" becomes
// "/movwnd sm 0,1080", one row below the last one, 1079.
std::string WithScreen(std::string line)
{
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // Replaces the first occurrence of each key only; the 3 below is the length of "{W}" and
    // "{H}", so a longer key would need its own length.
    for (auto [key, value] : {std::pair{"{W}", screen.width()}, std::pair{"{H}", screen.height()}})
        if (const auto at = line.find(key); at != std::string::npos)
            line.replace(at, 3, std::to_string(value));
    return line;
}

// Takes the expected text from the program's own function, so the rows check that it is shown for
// the right name, not how it is worded.
std::string Sys(const char *name)
{
    return vchat::SysAcceptedText(QString::fromLatin1(name)).toStdString();
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandCase. Without it a failing row would be reported as raw bytes.
void PrintTo(const CommandCase &c, std::ostream *os)
{
    *os << '"' << c.line << '"';
}

// One character over the limit of "/message"; substr(1) cuts it to exactly 50, the longest text
// that is taken.
const std::string kLong51(51, 'x');
const std::optional<std::string> kNone;

// clang-format off
const CommandCase kCases[] = {
    // "/message": a text for the message window, at a point; at most 50 characters.
    {"/message [hello] 10,20", true, {DPMT_SHOWMESSAGE}, "hello",
     [](CommandTest &t) {
         EXPECT_EQ(t.m_host.m_shown->x, 10);
         EXPECT_EQ(t.m_host.m_shown->y, 20);
         EXPECT_TRUE(t.m_host.m_shown->keepFormat);
     }},
    {"/message [" + kLong51 + "] 1,1", false, {}, kNone},
    {"/message [" + kLong51.substr(1) + "] -1,-1", true, {DPMT_SHOWMESSAGE}, kLong51.substr(1)},
    {"/message [a,b] here", true, {}, kNone}, // no point: nothing shown or sent
    {"/message hello 1,2", false, {}, kNone},

    // "/movmouse": glides here only within the screen; sends unchecked.
    {"/movmouse sm 5,6", true, {DPMT_MOVEMOUSE}, kNone,
     [](CommandTest &t) { EXPECT_EQ(t.m_host.m_glided, std::make_pair(5, 6)); }},
    {"/movmouse sm {W},0", true, {DPMT_MOVEMOUSE}, kNone,
     [](CommandTest &t) { EXPECT_FALSE(t.m_host.m_glided); }},
    {"/movmouse m", true, {}, kNone, [](CommandTest &t) { EXPECT_FALSE(t.m_host.m_glided); }},

    // Drawing: locally and sent, with the local pen.
    {"/line 0,0,100,100", true, {DPMT_FREELINEA, DPMT_FREELINEB}, kNone,
     [](CommandTest &t) { EXPECT_NE(t.Pixel(50, 50), kWhite); }},
    {"say /line 1,2,3,4", true, {}, kNone, [](CommandTest &t) { EXPECT_EQ(t.Pixel(2, 3), kWhite); }},
    {"/rect r 0,0,250,300", true, {DPMT_RECT}, kNone,
     [](CommandTest &t) {
         // (0, 150) lies on the left edge and (100, 100) inside, so together they tell an outline
         // from a filled rectangle.
         EXPECT_NE(t.Pixel(0, 150), kWhite);
         EXPECT_EQ(t.Pixel(100, 100), kWhite);
     }},
    {"/rect f 0,0,250,300", true, {DPMT_RECTFILL}, kNone,
     [](CommandTest &t) { EXPECT_NE(t.Pixel(100, 100), kWhite); }},
    {"/rect x 0,0,250,300", true, {}, kNone, [](CommandTest &t) { EXPECT_EQ(t.Pixel(0, 150), kWhite); }},
    {"/rect f 0,0,250", true, {}, kNone, [](CommandTest &t) { EXPECT_EQ(t.Pixel(10, 10), kWhite); }},
    {"/elps f 0,0,60,40", true, {DPMT_ELLIPSEFILL}, kNone,
     [](CommandTest &t) { EXPECT_NE(t.Pixel(30, 20), kWhite); }},
    {"/elps r 0,0,60,40", true, {DPMT_ELLIPSE}, kNone, [](CommandTest &t) { EXPECT_EQ(t.Pixel(30, 20), kWhite); }},
    {"/fill 255,0,256", true, {DPMT_COLORFILL}, kNone,
     [](CommandTest &t) { EXPECT_EQ(t.Pixel(700, 500), qRgb(255, 0, 0)); }},
    {"/fill 99999999999,0,0", true, {}, kNone, [](CommandTest &t) { EXPECT_EQ(t.Pixel(7, 7), kWhite); }},

    // Pen colour and width: changed, and the pen record goes out.
    {"/setpenclr f -1,0,-1", true, {DPMT_PENDAT}, kNone,
     [](CommandTest &t) { EXPECT_EQ(t.Pen().lopnColor, RGB(10, 0, 30)); }},
    {"/setpenclr b 1,2,-1", true, {DPMT_PENDAT}, kNone,
     [](CommandTest &t) {
         // The fixture sets only lopnColor, and the blue expected here for the -1 is that colour's
         // 30.
         EXPECT_EQ(t.Pen().m_crSecondary, RGB(1, 2, 30));
         EXPECT_EQ(t.Pen().lopnColor, RGB(10, 20, 30));
     }},
    {"/setpenclr x 1,2,3", false, {}, kNone},
    {"/setpenclr f 1,2", true, {}, kNone, [](CommandTest &t) { EXPECT_EQ(t.Pen().lopnColor, RGB(10, 20, 30)); }},
    {"/setpensz 10", true, {DPMT_PENDAT}, kNone, [](CommandTest &t) { EXPECT_EQ(t.Pen().lopnWidth.x, 10); }},
    {"/setpensz 0", false, {}, kNone},
    {"/setpensz 11", false, {}, kNone, [](CommandTest &t) { EXPECT_EQ(t.Pen().lopnWidth.x, 1); }},
    {"/setpensz", false, {}, kNone},

    // The window: moved only to a point on the screen, resized as asked.
    {"/movwnd sm 0,0", true, {DPMT_MOVEWND}, kNone,
     [](CommandTest &t) { EXPECT_EQ(t.m_host.m_moved, std::make_pair(0, 0)); }},
    {"/movwnd sm 0,{H}", false, {}, kNone, [](CommandTest &t) { EXPECT_FALSE(t.m_host.m_moved); }},
    {"/movwnd smxx 0,0", false, {}, kNone, [](CommandTest &t) { EXPECT_FALSE(t.m_host.m_moved); }},
    {"/movwnd s 10,10", true, {DPMT_MOVEWND}, kNone, [](CommandTest &t) { EXPECT_FALSE(t.m_host.m_moved); }},
    {"/rszwnd m 600,400", true, {}, kNone,
     [](CommandTest &t) { EXPECT_EQ(t.m_host.m_resized, std::make_pair(600, 400)); }},
    {"/rszwnd sm 600,", true, {}, kNone, [](CommandTest &t) { EXPECT_FALSE(t.m_host.m_resized); }},

    // "/settool" acts and still goes out as chat.
    {"/settool sm 4", false, {DPMT_SETTOOL}, kNone,
     [](CommandTest &t) { EXPECT_EQ(t.Pen().m_tool.GetValue(), ID_TOOL_FREELINE); }},
    {"/settool sm 11", false, {}, kNone,
     [](CommandTest &t) { EXPECT_NE(t.Pen().m_tool.GetValue(), ID_TOOL_FIRST + 11); }},

    // Face icons: a number, or the next one; the list does not wrap.
    {"/faceicon 2", true, {DPMT_PLAYERJOIN}, kNone,
     [](CommandTest &t) {
         // The player, the remembered icon and the list in the bar have to agree after the
         // command.
         EXPECT_EQ(g_localPlayer.m_nFaceIcon, 2);
         EXPECT_EQ(t.m_state->m_nLastUserIcon, 2);
         EXPECT_EQ(t.m_sender.CurrentFaceIndex(), 2);
     }},
    {"/faceicon", true, {DPMT_PLAYERJOIN}, kNone, [](CommandTest &) { EXPECT_EQ(g_localPlayer.m_nFaceIcon, 1); }},
    {"/faceicon -1", true, {}, kNone, [](CommandTest &) { EXPECT_EQ(g_localPlayer.m_nFaceIcon, 2); },
     [](CommandTest &t) {
         // Puts both the list and the player on the last of the three icons, so there is no next
         // one to move to.
         t.m_sender.SelectFaceIcon(2);
         g_localPlayer.m_nFaceIcon = 2;
     }},
    {"/faceicon 7", true, {}, kNone, [](CommandTest &) { EXPECT_EQ(g_localPlayer.m_nFaceIcon, 0); }},

    // "/sys": the switches; the accepted text when handled.
    {"/sys [limitter] 3", true, {}, Sys("limitter"),
     [](CommandTest &t) { EXPECT_EQ(t.m_state->m_nDrawLimiter, 3); }},
    {"/sys [limitter] 300", true, {}, Sys("limitter"),
     [](CommandTest &t) { EXPECT_EQ(t.m_state->m_nDrawLimiter, 5); }},
    {"/sys [limitter]", true, {}, Sys("limitter"),
     [](CommandTest &t) { EXPECT_EQ(t.m_state->m_nDrawLimiter, 0); }},
    {"/sys [guaranteed] 1", true, {}, Sys("guaranteed"),
     [](CommandTest &t) {
         // The switch is kept in two places, the application state and the engine, and both must
         // follow.
         EXPECT_TRUE(t.m_state->m_bGuaranteedSend);
         EXPECT_TRUE(t.m_engine.m_bGuaranteed);
     }},
    {"/sys [guaranteed] 2", true, {}, Sys("guaranteed"),
     [](CommandTest &t) { EXPECT_FALSE(t.m_engine.m_bGuaranteed); }},
    {"/sys [blocking] 1", true, {}, Sys("blocking"),
     [](CommandTest &t) { EXPECT_TRUE(t.m_engine.m_bBlocking); }},
    {"/sys [blocking] 2", false, {}, kNone},
    {"/sys [priority] 0", true, {}, Sys("priority")},
    {"/sys [ping] 81", true, {DPMT_PING}, Sys("ping"),
     [](CommandTest &t) { EXPECT_EQ(t.m_engine.m_to.at(0), kPeer); }},
    {"/sys [ping] 82", false, {}, kNone},
    {"/sys [reject] 81", false, {}, kNone},
    {"/sys [reject] 81", true, {DPMT_KILLPLAYER}, Sys("reject"), nullptr,
     [](CommandTest &t) { t.m_state->m_bIsHost = TRUE; }},
    {"/sys [afx_shut_down]", true, {}, Sys("afx_shut_down"),
     [](CommandTest &t) { EXPECT_EQ(t.m_host.m_closeRequests, 1); }},
    {"/sys [Limitter] 3", false, {}, kNone},
    {"/sys limitter 3", false, {}, kNone},

    // Anything else is chat.
    {"hello /there, [x]", false, {}, kNone},
};
// clang-format on

} // namespace

// Runs a row in fixed order: setup, the line, the common expectations, then the row's own check.
TEST_P(CommandTest, LineHasItsEffects)
{
    const CommandCase &c = GetParam();
    const std::string line = WithScreen(c.line);
    // Failures then name the line as it was run, with the screen size filled in.
    SCOPED_TRACE(line);
    if (c.setup)
        c.setup(*this);
    // BOOL is an integer type, so the result is compared with FALSE and any nonzero value counts
    // as handled.
    EXPECT_EQ(Run(line) != FALSE, c.handled);
    EXPECT_EQ(m_engine.m_types, c.sent);
    if (!c.shown)
        EXPECT_FALSE(m_host.m_shown) << m_host.m_shown->text.toStdString();
    else if (m_host.m_shown)
        EXPECT_EQ(m_host.m_shown->text.toStdString(), *c.shown);
    else
        ADD_FAILURE() << "nothing shown";
    // The expectations above are not fatal, so this step runs even after one of them has failed.
    if (c.check)
        c.check(*this);
}

// Makes one test per row, numbered by its position in the table; a row inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, CommandTest, ::testing::ValuesIn(kCases));

TEST(ChatCommandExamples, ThirteenLinesFromMessageToSys)
{
    const QStringList lines = vchat::ChatCommandExamples();
    // Fatal on purpose, since at(5) below needs the list to be long enough.
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines.front(), QStringLiteral("/message [message here] -1,-1"));
    EXPECT_EQ(lines.at(5), QStringLiteral("/rect r 0,0,250,300"));
    EXPECT_EQ(lines.back(), QStringLiteral("/sys [limitter] 3"));
}
