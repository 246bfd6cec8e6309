// One participant of a shared canvas, the whole program without its
// dialogs, driven line by line from standard input. The loopback tests and
// the catch-up benchmark start several of these and compare their canvases.
//
//   catchup_peer <folder> <name> <address:port>
//
// Commands (each answered with one line):
//   host | join           open the session at the address  -> "open <id>" | "failed <hr>"
//   noise <seed>          fill the canvas with noise, locally -> "ok"
//   draw <n> <seed> <ms> <band> <bands>
//                         n random operations, one every ms, inside vertical
//                         band <band> of <bands>              -> "drawn <n>" when done
//   stats                 what the host sent of pictures -> "stats <bytes on the wire> <PNG bytes>"
//   hold | release        the host holds its pictures' pieces back, or sends them -> "ok"
//   state                 -> "state <catching 0|1> <sha1 of the pixels> <players>"
//   save <file>           the canvas as PNG                   -> "ok" | "failed"
//   quit                  -> "bye"
// A joiner also says "caught <ms>" when its catch-up ends, <ms> after its
// player was made.

#include "app/MainFrame.h"
#include "app/Vok3App.h"
#include "canvas/Vok3View.h"
#include "catchup/PictureSender.h"
#include "controls/StyleCommands.h"
#include "netplay/Address.h"
#include "netplay/EnetDirectPlay.h"
#include "netplay/Factory.h"
#include "protocol/Player.h"
#include "resources/Resource.h"
#include "session/SearchingEngine.h"
#include "settings/AppState.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{

class HostFactory : public netplay::IServiceFactory
{
public:
    explicit HostFactory(netplay::ServiceOptions options) : m_options(std::move(options)) {}
    HRESULT CreateDirectPlay(IDirectPlay4A **out) override
    {
        *out = netplay::CreateEnetDirectPlay(m_options);
        return *out ? DP_OK : E_OUTOFMEMORY;
    }
    HRESULT CreateLobby(IDirectPlayLobby3A **out) override
    {
        *out = netplay::CreateLobby();
        return *out ? DP_OK : E_OUTOFMEMORY;
    }

private:
    netplay::ServiceOptions m_options;
};

void Say(const std::string &line)
{
    std::cout << line << std::endl;
}

class Peer
{
public:
    Peer(CMainFrame *frame, std::string target) : m_frame(frame), m_target(std::move(target)) {}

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
        } else if (word == "hold" || word == "release") {
            m_frame->PictureSender()->SetHeld(word == "hold");
            Say("ok");
        } else if (word == "stats") {
            Say("stats " + std::to_string(m_frame->PictureSender()->BytesSent()) + " " +
                std::to_string(m_frame->PictureSender()->PictureBytes()));
        } else if (word == "state") {
            State();
        } else if (word == "save") {
            std::string file;
            in >> file;
            Say(View()->Canvas().save(QString::fromStdString(file), "PNG") ? "ok" : "failed");
        } else if (word == "quit") {
            Say("bye");
            QApplication::quit();
        } else {
            Say("unknown");
        }
    }

    void WatchCatchUp()
    {
        if (m_caughtSaid || !m_joined || m_frame->IsCatchingUp())
            return;
        m_caughtSaid = true;
        Say("caught " + std::to_string(m_sinceOpen.elapsed()));
    }

private:
    CVok3View *View() const { return m_frame->m_pView; }

    void Open(bool host)
    {
        auto *engine = new SearchingEngine(m_frame, 5000);
        m_frame->SetEngine(engine);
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
        View()->ShowPicture(noise);
    }

    // Random operations through the mouse tools, as a person draws, small
    // and spread over one vertical band of the canvas, so that drawers in
    // different bands never paint over each other (their order differs
    // between canvases) and later operations seldom hide earlier ones.
    void Draw(int n, quint32 seed, int ms, int band, int bands)
    {
        auto rng = std::make_shared<QRandomGenerator>(seed);
        const int width = View()->CanvasWidth() / std::max(bands, 1);
        const QRect area(band * width + 40, 20, width - 80, View()->CanvasHeight() - 60);
        auto done = std::make_shared<int>(0);
        auto *timer = new QTimer(m_frame);
        QObject::connect(timer, &QTimer::timeout, m_frame, [this, timer, rng, area, done, n] {
            if (*done >= n) {
                timer->deleteLater();
                Say("drawn " + std::to_string(n));
                return;
            }
            OneOperation(*rng, area);
            ++*done;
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
            const COLORREF colour = rng.generate() & 0xFFFFFFu;
            const int width = 1 + rng.bounded(6);
            vstyle::ChangeLocalPen([colour, width](CVPenData &pen) {
                pen.lopnColor = colour;
                pen.lopnWidth.x = width;
            });
            vstyle::SendLocalPenData();
        } else {
            const QPoint at = View()->ClientToCanvas(ClientPoint(rng, area));
            View()->DrawString(at, QStringLiteral("ab"), g_pLocalPlayer, TRUE);
        }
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
    std::string m_target;
    bool m_joined = false;
    bool m_caughtSaid = false;
    QElapsedTimer m_sinceOpen;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: catchup_peer <folder> <name> <address:port>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const std::string target = argv[3];
    netplay::ServiceOptions options;
    const auto colon = target.rfind(':');
    options.bindAddress = target.substr(0, colon);
    options.port = static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1)));
    HostFactory factory(options);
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
            QApplication::quit();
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
