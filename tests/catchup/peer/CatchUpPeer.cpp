// One participant of a shared canvas, the whole program without its
// dialogs, driven line by line from standard input. The loopback tests and
// the catch-up benchmark start several of these and compare their canvases.
//
//   catchup_peer <folder> <name> <address:port> [<own address>]
//
// The participant binds <own address> when given (to join through a relay
// listening at <address:port>), otherwise the address it hosts at or joins.
// With PALVANE_UNORDERED set (not empty) its session engine sends canvas
// messages without the host's one order, for the tests that show what that
// order is for. PALVANE_PEER_TIMEOUT_MS shortens the time after which a
// silent peer counts as gone, and PALVANE_REJOIN_MS how long a joiner tries
// to join again after that, for the tests of a dropped connection.
//
// Commands (each answered with one line):
//   host | join           open the session at the address  -> "open <id>" | "failed <hr>"
//   noise <seed>          fill the canvas with noise, locally -> "ok"
//   draw <n> <seed> <ms> <band> <bands>
//                         n random operations, one every ms, inside vertical
//                         band <band> of <bands>              -> "drawn <n>" when done
//   mix <n> <seed> <ms> [clear]
//                         n random operations, one every ms, with every tool
//                         and pen change, all in the canvas's top-left
//                         300x300 that every participant shares; with
//                         "clear", one of them clears the whole canvas -> "drawn <n>" when done
//   stats                 what the host sent of pictures -> "stats <bytes on the wire> <PNG bytes>"
//   hold | release        the host holds its pictures' pieces back, or sends them -> "ok"
//   state                 -> "state <catching 0|1> <sha1 of the pixels> <players>"
//   save <file>           the canvas as PNG                   -> "ok" | "failed"
//   cover <rgb>           a filled rectangle in colour <rgb> (hex) over the whole
//                         shared area, as the tools draw it: when everyone
//                         covers at once, the last one each canvas takes in
//                         shows               -> "ok"
//   damage <x> <y> <w> <h>  paints a black rectangle into this canvas only, its
//                         committed picture too, as a fault would -> "ok"
//   pattern <n>           one free line across the shared area with pattern
//                         pen <n>, then the pen as it was      -> "ok"
//   undo [n] | redo [n]   takes back (puts back) its own last n steps, one
//                         after another as Ctrl+Z (Ctrl+Y) does -> "ok <steps done>"
//   status                -> "status <the status bar's message>"
//   id                    this participant's player id now -> "id <id>"
//   kill <id>             the host sends player <id> away   -> "ok"
//   chat <text>           a chat line to everyone             -> "ok" | "failed"
//   password <text>       the password of the next host or join (empty: none) -> "ok"
//   count                 ordered messages this participant's own came back,
//                         and others' that arrived  -> "count <own> <others'>"
//   quit                  -> "bye"
// A joiner also says "caught <ms>" when its catch-up ends, <ms> after its
// player was made (after every join: a participant may join again).

#include "app/MainFrame.h"
#include "app/Vok3App.h"
#include "canvas/Vok3View.h"
#include "catchup/PictureSender.h"
#include "controls/StyleCommands.h"
#include "netplay/Address.h"
#include "netplay/EnetDirectPlay.h"
#include "netplay/Factory.h"
#include "platform/GdiCanvas.h"
#include "protocol/Messages.h"
#include "protocol/Player.h"
#include "resources/Resource.h"
#include "session/DirectPlayThread.h"
#include "session/SearchingEngine.h"
#include "settings/AppState.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{

void Say(const std::string &line)
{
    std::cout << line << std::endl;
}

// Counts the drawing and record messages that reach the window: its own
// back at their places in the order, and the others'. Every one sent once
// is counted once on each side, so a message sent twice shows.
class OrderedCounter : public QObject
{
public:
    std::size_t own = 0;
    std::size_t others = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != CSessionEvent::EventType())
            return false;
        auto *session = static_cast<CSessionEvent *>(event);
        if (session->Code() != SE_MESSAGE_QUEUED)
            return false;
        for (const CReceivedMessage &m : session->Messages())
            if (m.message && DpmIsOrdered(m.message->m_nType))
                ++(m.own ? own : others);
        return false;
    }
};

class Peer
{
public:
    Peer(CMainFrame *frame, std::string target) : m_frame(frame), m_target(std::move(target))
    {
        m_frame->installEventFilter(&m_counter);
    }

    void Command(const std::string &line)
    {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "host" || word == "join") {
            Open(word == "host");
        } else if (word == "noise") {
            quint32 seed = 1;
            in >> seed;
            Noise(seed);
            Say("ok");
        } else if (word == "draw") {
            int n = 0, ms = 1, band = 0, bands = 1;
            quint32 seed = 1;
            in >> n >> seed >> ms >> band >> bands;
            Draw(n, seed, ms, band, bands);
        } else if (word == "mix") {
            int n = 0, ms = 1;
            quint32 seed = 1;
            std::string clear;
            in >> n >> seed >> ms >> clear;
            Mix(n, seed, ms, clear == "clear");
        } else if (word == "hold" || word == "release") {
            m_frame->PictureSender()->SetHeld(word == "hold");
            Say("ok");
        } else if (word == "stats") {
            Say("stats " + std::to_string(m_frame->PictureSender()->BytesSent()) + " " +
                std::to_string(m_frame->PictureSender()->PictureBytes()));
        } else if (word == "state") {
            State();
        } else if (word == "cover") {
            std::string hex;
            in >> hex;
            const COLORREF colour = static_cast<COLORREF>(std::stoul(hex.empty() ? "0" : hex, nullptr, 16));
            Cover(colour);
            Say("ok");
        } else if (word == "damage") {
            int x = 0, y = 0, w = 0, h = 0;
            in >> x >> y >> w >> h;
            Damage(QRect(x, y, w, h));
            Say("ok");
        } else if (word == "count") {
            Say("count " + std::to_string(m_counter.own) + " " + std::to_string(m_counter.others));
        } else if (word == "kill") {
            DPID id = 0;
            in >> id;
            m_frame->KillPlayerById(id);
            Say("ok");
        } else if (word == "pattern") {
            UINT number = 0;
            in >> number;
            PatternLine(number);
            Say("ok");
        } else if (word == "undo" || word == "redo") {
            int n = 1;
            in >> n;
            int done = 0;
            for (int i = 0; i < n; ++i)
                done += (word == "undo" ? View()->Undo() : View()->Redo()) ? 1 : 0;
            Say("ok " + std::to_string(done));
        } else if (word == "id") {
            Say("id " + std::to_string(g_pAppState->LocalPlayerCopy().m_dpid));
        } else if (word == "chat" || word == "password") {
            std::string text;
            std::getline(in >> std::ws, text);
            if (word == "password") {
                m_password = text;
                Say("ok");
            } else {
                Say(m_frame->m_pEngine != nullptr && m_frame->m_pEngine->SendChat(text) ? "ok" : "failed");
            }
        } else if (word == "status") {
            Say("status " + m_frame->statusBar()->currentMessage().toStdString());
        } else if (word == "save") {
            std::string file;
            in >> file;
            Say(View()->Canvas().save(QString::fromStdString(file), "PNG") ? "ok" : "failed");
        } else if (word == "quit") {
            Say("bye");
            // Leaves the event loop at once: quit() first asks every window to
            // close and, now and then, one of them keeps the program running.
            QApplication::exit(0);
        } else {
            Say("unknown");
        }
    }

    void WatchCatchUp()
    {
        if (!m_joined)
            return;
        if (m_frame->IsCatchingUp()) {
            m_caughtSaid = false; // joined again: its end is said too
            return;
        }
        if (m_caughtSaid)
            return;
        m_caughtSaid = true;
        Say("caught " + std::to_string(m_sinceOpen.elapsed()));
    }

private:
    CVok3View *View() const { return m_frame->m_pView; }

    void Open(bool host)
    {
        auto *engine = new SearchingEngine(m_frame, 5000);
        if (!qEnvironmentVariableIsEmpty("PALVANE_UNORDERED"))
            engine->m_bOrdered = FALSE;
        if (const int rejoinMs = qEnvironmentVariableIntValue("PALVANE_REJOIN_MS"); rejoinMs > 0)
            engine->SetRejoinTime(static_cast<unsigned>(rejoinMs));
        m_frame->SetEngine(engine);
        if (host)
            engine->SetSessionPassword(m_password);
        else
            engine->joinPassword = m_password;
        HRESULT hr = engine->CreateDirectPlay() ? DP_OK : DPERR_GENERIC;
        if (SUCCEEDED(hr))
            hr = engine->OpenSession(DPSPGUID_TCPIP, m_target, 0, 3, host ? TRUE : FALSE, m_frame);
        if (FAILED(hr)) {
            Say("failed " + std::to_string(hr));
            return;
        }
        m_sinceOpen.start();
        if (!m_frame->OnSessionOpened()) {
            Say("failed player");
            return;
        }
        m_joined = !host;
        m_caughtSaid = false;
        Say("open " + std::to_string(g_pAppState->LocalPlayerCopy().m_dpid));
    }

    void Noise(quint32 seed)
    {
        QImage noise(View()->CanvasWidth(), View()->CanvasHeight(), QImage::Format_RGB32);
        QRandomGenerator rng(seed);
        for (int y = 0; y < noise.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = 0xFF000000u | (rng.generate() & 0xFFFFFFu);
        }
        View()->Document().ShowPicture(noise);
    }

    // Random operations through the mouse tools, as a person draws, small
    // and spread over one vertical band of the canvas, so that drawers in
    // different bands never paint over each other (their order differs
    // between canvases) and later operations seldom hide earlier ones.
    void Draw(int n, quint32 seed, int ms, int band, int bands)
    {
        const int width = View()->CanvasWidth() / std::max(bands, 1);
        const QRect area(band * width + 40, 20, width - 80, View()->CanvasHeight() - 60);
        Repeat(n, ms, [this, rng = QRandomGenerator(seed), area](int) mutable { OneOperation(rng, area); });
    }

    // Random operations with every tool where all participants draw over
    // each other: their canvases end alike only when every participant
    // applies everyone's operations in one order. With `clear`, one
    // operation of the middle half clears the canvas instead.
    void Mix(int n, quint32 seed, int ms, bool clear)
    {
        QRandomGenerator rng(seed);
        const int clearAt = clear && n > 0 ? n / 4 + static_cast<int>(rng.bounded(std::max(n / 2, 1))) : -1;
        Fence();
        Repeat(n, ms, [this, rng, clearAt](int i) mutable {
            if (i == clearAt) {
                m_frame->OnCommand(ID_ERASE);
                Fence();
            } else {
                OneMixedOperation(rng, kMixArea);
            }
        });
    }

    // Where `mix` draws, and a black frame around it, far enough out that
    // no stroke or text reaches it: flood fills stay inside instead of
    // filling the whole canvas each time, which would only make every
    // participant slow.
    static constexpr QRect kMixArea{12, 12, 280, 280};
    static constexpr QRect kFence{0, 0, 330, 330};

    void Fence()
    {
        ChangePen([](CVPenData &pen) {
            pen.lopnColor = 0;
            pen.lopnWidth.x = 4;
            pen.lopnStyle = PS_SOLID;
            pen.m_bMask = FALSE;
        });
        const CanvasRect r{kFence.left(), kFence.top(), kFence.right(), kFence.bottom()};
        View()->DrawRect(&r, g_pLocalPlayer, FALSE, TRUE);
    }

    // `operation(i)` for i = 0..n-1, one every `ms`, then "drawn <n>".
    void Repeat(int n, int ms, std::function<void(int)> operation)
    {
        auto done = std::make_shared<int>(0);
        auto *timer = new QTimer(m_frame);
        QObject::connect(timer, &QTimer::timeout, m_frame, [timer, done, n, operation = std::move(operation)] {
            if (*done >= n) {
                timer->deleteLater();
                Say("drawn " + std::to_string(n));
                return;
            }
            operation((*done)++);
        });
        timer->start(ms);
    }

    // A point of `area` within `reach` of `near` (anywhere for reach 0), as
    // the mouse reports it.
    QPoint ClientPoint(QRandomGenerator &rng, const QRect &area, QPoint near = {}, int reach = 0)
    {
        QPoint canvas(area.left() + rng.bounded(std::max(area.width(), 1)),
                      area.top() + rng.bounded(std::max(area.height(), 1)));
        if (reach > 0)
            canvas = QPoint(std::clamp(near.x() + rng.bounded(2 * reach + 1) - reach, area.left(), area.right()),
                            std::clamp(near.y() + rng.bounded(2 * reach + 1) - reach, area.top(), area.bottom()));
        return View()->CanvasToClient(canvas);
    }

    void Drag(UINT tool, QRandomGenerator &rng, const QRect &area, int moves)
    {
        View()->SetLocalTool(tool);
        const QPoint start = ClientPoint(rng, area);
        View()->OnLButtonDown(start);
        QPoint p = start;
        for (int i = 0; i < moves; ++i)
            View()->OnCanvasMouseMove(p = ClientPoint(rng, area, View()->ClientToCanvas(p), 30));
        View()->OnLButtonUp(p);
    }

    void OneOperation(QRandomGenerator &rng, const QRect &area)
    {
        const int pick = rng.bounded(20);
        if (pick < 7) {
            Drag(ID_TOOL_FREELINE, rng, area, 4);
        } else if (pick < 9) {
            Drag(ID_TOOL_LINE, rng, area, 1);
        } else if (pick < 13) {
            static const UINT shapes[] = {ID_TOOL_RECT, ID_TOOL_FRAME, ID_TOOL_ELLIPSE_FRAME, ID_TOOL_ELLIPSE};
            Drag(shapes[rng.bounded(4)], rng, area, 1);
        } else if (pick < 17) {
            ColourAndWidth(rng);
        } else {
            Text(rng, area);
        }
    }

    void OneMixedOperation(QRandomGenerator &rng, const QRect &area)
    {
        const int pick = rng.bounded(32);
        if (pick < 6) {
            Drag(ID_TOOL_FREELINE, rng, area, 3 + rng.bounded(5));
        } else if (pick < 8) {
            Drag(ID_TOOL_INVERSE, rng, area, 3); // the secondary colour
        } else if (pick < 10) {
            Drag(ID_TOOL_LINE, rng, area, 1);
        } else if (pick < 16) {
            static const UINT shapes[] = {ID_TOOL_RECT, ID_TOOL_FRAME, ID_TOOL_ELLIPSE_FRAME, ID_TOOL_ELLIPSE};
            Drag(shapes[rng.bounded(4)], rng, area, 1);
        } else if (pick < 19) {
            Drag(ID_TOOL_FLOODFILL, rng, area, 0); // a click
        } else if (pick < 22) {
            ColourAndWidth(rng);
        } else if (pick < 24) {
            // The mask pen ANDs onto the canvas instead of covering it.
            m_frame->OnCommand(ID_MASK);
        } else if (pick < 27) {
            const COLORREF secondary = rng.generate() & 0xFFFFFFu;
            const UINT lineStyle = rng.bounded(5);
            const int hatch = static_cast<int>(rng.bounded(7)) - 1; // -1: a solid brush
            ChangePen([secondary, lineStyle, hatch](CVPenData &pen) {
                pen.m_crSecondary = secondary;
                pen.lopnStyle = lineStyle;
                pen.SetBrushStyle(hatch < 0 ? BS_SOLID : BS_HATCHED, std::max(hatch, 0));
            });
        } else {
            Text(rng, area);
        }
    }

    // The local pen changed as the pen-style bar and colour box change it,
    // and its record to everyone.
    void ChangePen(const std::function<void(CVPenData &)> &change)
    {
        vstyle::ChangeLocalPen(change);
        vstyle::SendPenData(m_frame->m_pEngine);
    }

    void PatternLine(UINT number)
    {
        const CVPenData before = g_localPlayer.m_pen;
        ChangePen([number](CVPenData &pen) {
            pen.m_bPenMode = TRUE;
            pen.lopnStyle = kPatternStyleBase + number;
            pen.m_bMask = FALSE;
        });
        View()->SetLocalTool(ID_TOOL_FREELINE);
        const QPoint from = View()->CanvasToClient(kMixArea.topLeft() + QPoint(10, 40));
        View()->OnLButtonDown(from);
        View()->OnCanvasMouseMove(from + QPoint(120, 30));
        View()->OnLButtonUp(from + QPoint(240, 10));
        ChangePen([before](CVPenData &pen) { pen = before; });
    }

    void ColourAndWidth(QRandomGenerator &rng)
    {
        const COLORREF colour = rng.generate() & 0xFFFFFFu;
        const int width = 1 + rng.bounded(6);
        ChangePen([colour, width](CVPenData &pen) {
            pen.lopnColor = colour;
            pen.lopnWidth.x = width;
        });
    }

    void Text(QRandomGenerator &rng, const QRect &area)
    {
        const QPoint at = View()->ClientToCanvas(ClientPoint(rng, area));
        View()->DrawString(at, QStringLiteral("ab"), g_pLocalPlayer, TRUE);
    }

    void Cover(COLORREF colour)
    {
        vstyle::ChangeLocalPen([colour](CVPenData &pen) {
            pen.lopnColor = colour;
            pen.m_bMask = FALSE;
            pen.SetBrushStyle(BS_SOLID, 0);
        });
        vstyle::SendPenData(m_frame->m_pEngine);
        const CanvasRect all{kMixArea.left(), kMixArea.top(), kMixArea.right() + 1, kMixArea.bottom() + 1};
        View()->DrawRect(&all, g_pLocalPlayer, TRUE, TRUE);
    }

    void Damage(const QRect &area)
    {
        for (vgdi::GdiCanvas *dc : {View()->CanvasDC(), View()->Committed().PictureDC()})
            if (dc != nullptr)
                dc->FillSolidRect(area, 0);
        View()->viewport()->update();
    }

    void State()
    {
        const QImage pixels = View()->Canvas().convertToFormat(QImage::Format_RGB888);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (int y = 0; y < pixels.height(); ++y)
            hash.addData(QByteArrayView(reinterpret_cast<const char *>(pixels.constScanLine(y)), pixels.width() * 3));
        int players = 0;
        g_pAppState->ForEachPlayer(FALSE, [&](CVPlayer *) { ++players; });
        Say("state " + std::to_string(m_frame->IsCatchingUp() ? 1 : 0) + " " +
            hash.result().toHex().toStdString() + " " + std::to_string(players));
    }

    CMainFrame *m_frame;
    OrderedCounter m_counter;
    std::string m_target;
    std::string m_password;
    bool m_joined = false;
    bool m_caughtSaid = false;
    QElapsedTimer m_sinceOpen;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: catchup_peer <folder> <name> <address:port> [<own address>]\n");
        return 2;
    }
    // Off screen, unless told otherwise (to look at one on a display).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const std::string target = argv[3];
    netplay::ServiceOptions options;
    const auto colon = target.rfind(':');
    options.bindAddress = argc > 4 ? std::string(argv[4]) : target.substr(0, colon);
    options.port = static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1)));
    if (const int timeoutMs = qEnvironmentVariableIntValue("PALVANE_PEER_TIMEOUT_MS"); timeoutMs > 0)
        options.peerTimeoutMs = static_cast<unsigned>(timeoutMs);
    netplay::EnetServiceFactory factory(options);
    netplay::SetServiceFactory(&factory);

    const QString folder = QString::fromLocal8Bit(argv[1]);
    QFile ini(folder + QStringLiteral("/Vok3.ini"));
    if (!ini.exists() && ini.open(QIODevice::WriteOnly)) {
        ini.write(QStringLiteral("[Palvane3 Global Settings]\nUser Name=%1\nDirectX Version Check=0\n")
                      .arg(QString::fromLocal8Bit(argv[2]))
                      .toUtf8());
        ini.close();
    }
    CVok3App app;
    if (!app.InitInstance(folder + QLatin1Char('/'), QStringLiteral("Vok3"))) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    Peer peer(app.MainFrame(), target);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { peer.WatchCatchUp(); });
    watch.start(5);

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QApplication::exit(0);
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            peer.Command(line);
        }
    });
    Say("ready");
    const int rc = QApplication::exec();
    app.ExitInstance();
    netplay::SetServiceFactory(nullptr);
    return rc;
}
