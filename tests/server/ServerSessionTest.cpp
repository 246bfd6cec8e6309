// palvane-server as participants meet it: whole programs (catchup_peer) draw
// through it and end with its canvas; killed outright while they draw, it
// comes back on its folder with everything but the last seconds; and its
// recording renders (Vok3 --render-recording) to its canvas.

#include "catchup/peer/PeerProcess.h"
#include "protocol/Recording.h"
#include "support/Lane.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// The server, its log read line by line.
class ServerProcess
{
public:
    explicit ServerProcess(const QStringList &arguments)
        : ServerProcess(QStringLiteral(PALVANE_SERVER), arguments)
    {
    }
    // `environment` entries ("NAME=value") are added to this process's own.
    ServerProcess(const QString &program, const QStringList &arguments, const QStringList &environment = {})
    {
        if (!environment.isEmpty()) {
            QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
            for (const QString &entry : environment)
                all.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
            m_process.setProcessEnvironment(all);
        }
        m_process.setProgram(program);
        m_process.setReadChannel(QProcess::StandardError);
        m_process.setArguments(arguments);
        m_process.start();
        m_process.waitForStarted(10000);
    }
    ~ServerProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The next log line holding `word`, or "" after `timeoutMs`.
    std::string Expect(const std::string &word, int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            while (m_process.canReadLine()) {
                const std::string line = m_process.readLine().trimmed().toStdString();
                m_log += line + "\n";
                if (line.find(word) != std::string::npos)
                    return line;
            }
            const int left = timeoutMs - static_cast<int>(clock.elapsed());
            if (left <= 0 || m_process.state() == QProcess::NotRunning)
                return {};
            m_process.waitForReadyRead(std::min(left, 200));
        }
    }
    // SIGTERM (or SIGKILL) and the exit code (-1: it did not end or crashed).
    int End(bool kill)
    {
        kill ? m_process.kill() : m_process.terminate();
        if (!m_process.waitForFinished(15000))
            return -1;
        m_log += m_process.readAllStandardError().toStdString();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    const std::string &Log() const { return m_log; }

private:
    QProcess m_process;
    std::string m_log;
};

// The pixels' hash as catchup_peer's `state` gives it.
std::string PixelHash(const QImage &image)
{
    const QImage pixels = image.convertToFormat(QImage::Format_RGB888);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (int y = 0; y < pixels.height(); ++y)
        hash.addData(
            QByteArrayView(reinterpret_cast<const char *>(pixels.constScanLine(y)), pixels.width() * 3));
    return hash.result().toHex().toStdString();
}

std::string FileHash(const QString &png)
{
    const QImage image(png);
    return image.isNull() ? std::string("unreadable") : PixelHash(image);
}

std::vector<StateLine> Settled(const std::vector<PeerProcess *> &peers, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        std::vector<StateLine> states;
        bool alike = true;
        for (PeerProcess *p : peers) {
            states.push_back(ParseState(p->Ask("state", "state")));
            alike = alike && !states.back().catching && states.back().hash == states.front().hash;
        }
        if (alike || clock.elapsed() > timeoutMs)
            return states;
        QThread::msleep(100);
    }
}

struct Render {
    int code = -1;
    std::string error;
};

Render RenderRecording(const QString &file, const QString &out, const QStringList &more = {})
{
    QProcess vok3;
    vok3.start(QStringLiteral(VOK3), QStringList{QStringLiteral("--render-recording"), file, out} + more);
    Render r;
    if (!vok3.waitForFinished(60000))
        return r;
    r.code = vok3.exitStatus() == QProcess::NormalExit ? vok3.exitCode() : -1;
    r.error = vok3.readAllStandardError().toStdString();
    return r;
}

QStringList ServerArguments(const nptest::Lane &lane, const QString &data, bool record)
{
    QStringList arguments{QStringLiteral("--port"), QString::number(lane.port),
                          QStringLiteral("--bind"), QString::fromStdString(lane.bind),
                          QStringLiteral("--name"), QStringLiteral("Atelier"),
                          QStringLiteral("--data"), data};
    if (record)
        arguments << QStringLiteral("--record");
    return arguments;
}

void Join(PeerProcess &peer)
{
    ASSERT_EQ(peer.Ask("join", "open", 30000).rfind("open ", 0), 0u);
    ASSERT_EQ(peer.Expect("caught", 30000).rfind("caught ", 0), 0u);
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The first line in `file` that starts (after spaces) with `prefix`.
QString LineStartingWith(const QString &file, const QString &prefix)
{
    for (const QByteArray &line : ReadAll(file).split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(prefix))
            return text;
    }
    return {};
}

// As people start it: the README's example in a shell, and the packaged
// unit's command line and environment, neither with --bind or --port; a
// participant joins at 127.0.0.1 on the usual port.
TEST(ServerSession, StartsAsTheReadmeAndTheUnitSay)
{
    const QString source = QStringLiteral(PALVANE_SOURCE_DIR);
    const QString readme =
        LineStartingWith(source + QStringLiteral("/README.md"), QStringLiteral("palvane-server "));
    const QString unit = source + QStringLiteral("/data/service/palvane-server.service");
    const QString execStart = LineStartingWith(unit, QStringLiteral("ExecStart="));
    ASSERT_FALSE(readme.isEmpty());
    ASSERT_TRUE(execStart.startsWith(QStringLiteral("ExecStart=/usr/bin/palvane-server ")));
    const QString program = QStringLiteral(PALVANE_SERVER);
    const QString folder = QFileInfo(program).absolutePath();

    for (const bool fromUnit : {false, true}) {
        SCOPED_TRACE(fromUnit ? "the unit" : "the README");
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        ServerProcess server = [&] {
            if (!fromUnit) // the example as typed, ~ and all
                return ServerProcess(
                    QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec ") + readme},
                    {QStringLiteral("HOME=") + home.path(),
                     QStringLiteral("PATH=") + folder + QStringLiteral(":") + qEnvironmentVariable("PATH")});
            // The unit's folders are the system's; here they are the test's.
            QStringList arguments = execStart.mid(QStringLiteral("ExecStart=/usr/bin/palvane-server ").size())
                                        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
            arguments.replaceInStrings(QStringLiteral("/var/lib/palvane"), home.path());
            QStringList environment;
            for (const QByteArray &line : ReadAll(unit).split('\n'))
                if (line.startsWith("Environment="))
                    environment << QString::fromUtf8(line.mid(12))
                                       .replace(QStringLiteral("/run/palvane"), home.path());
            return ServerProcess(program, arguments, environment);
        }();
        ASSERT_NE(server.Expect("started"), "") << server.Log();
        PeerProcess a(QStringLiteral("aoi"), "127.0.0.1:47701");
        Join(a);
        EXPECT_EQ(a.Ask("draw 20 1 5 0 1", "drawn", 30000), "drawn 20");
        EXPECT_NE(server.Expect("saved"), "") << server.Log(); // what it drew reached the server
        EXPECT_EQ(server.End(false), 0) << server.Log();
    }
}

TEST(ServerSession, ParticipantsEndWithTheServersCanvasAndItsRecordingRendersIt)
{
    const nptest::Lane lane = nptest::Lane::ForCurrentTest();
    QTemporaryDir data;
    ServerProcess server(ServerArguments(lane, data.path(), true));
    ASSERT_NE(server.Expect("started"), "") << server.Log();

    PeerProcess a(QStringLiteral("aoi"), lane.hostText);
    PeerProcess b(QStringLiteral("ben"), lane.hostText);
    ASSERT_TRUE(a.Started() && b.Started());
    Join(a);
    Join(b);
    EXPECT_NE(server.Expect("joined: aoi"), "");
    // Over each other with every tool: only the server's order makes them alike.
    a.Send("mix 40 11 20 clear");
    b.Send("mix 40 12 20");
    ASSERT_EQ(a.Expect("drawn", 60000), "drawn 40");
    ASSERT_EQ(b.Expect("drawn", 60000), "drawn 40");
    // Steps taken back and put back again, at once on both.
    a.Send("undo 3");
    b.Send("undo 2");
    ASSERT_EQ(a.Expect("ok", 10000), "ok 3");
    ASSERT_EQ(b.Expect("ok", 10000), "ok 2");
    ASSERT_EQ(b.Ask("redo 1", "ok"), "ok 1");
    // A pattern pen paints on the server's canvas as on the windows': what
    // it drew stays on every canvas.
    const std::string unstamped = Settled({&a, &b})[0].hash;
    ASSERT_EQ(a.Ask("pattern 0", "ok"), "ok");
    ASSERT_EQ(b.Ask("pattern 1", "ok"), "ok");
    // A late joiner takes its picture from the server.
    PeerProcess late(QStringLiteral("cai"), lane.hostText);
    ASSERT_TRUE(late.Started());
    Join(late);
    ASSERT_TRUE(Settled({&a, &b, &late})[2].hash != "");
    // Then a step drawn before it joined is taken back: its canvas too
    // ends as the server's.
    ASSERT_EQ(b.Ask("undo 1", "ok"), "ok 1");
    const auto states = Settled({&a, &b, &late});
    for (const StateLine &s : states) {
        EXPECT_FALSE(s.catching);
        EXPECT_EQ(s.hash, states[0].hash);
        EXPECT_EQ(s.players, 3); // the other two and the server, the session's host player
    }
    EXPECT_NE(states[0].hash, unstamped) << "the pattern lines were taken off again";
    EXPECT_EQ(a.Ask("status", "status").find("repaired"), std::string::npos) << "no canvas needed a repair";

    ASSERT_EQ(a.Ask("quit", "bye"), "bye");
    EXPECT_NE(server.Expect("left: aoi"), "") << server.Log();
    ASSERT_EQ(server.End(false), 0) << server.Log();
    EXPECT_NE(server.Log().find("stopped"), std::string::npos) << server.Log();
    EXPECT_EQ(FileHash(QDir(data.path()).filePath(QStringLiteral("canvas.png"))), states[0].hash);

    // The recording, rendered, is the same picture.
    const QStringList recordings = QDir(data.path()).entryList({QStringLiteral("*.pvrec")}, QDir::Files);
    ASSERT_EQ(recordings.size(), 1);
    const QString recording = QDir(data.path()).filePath(recordings[0]);
    const QString out = QDir(data.path()).filePath(QStringLiteral("rendered.png"));
    const Render whole = RenderRecording(recording, out);
    ASSERT_EQ(whole.code, 0) << whole.error;
    EXPECT_EQ(FileHash(out), states[0].hash);

    // As a time-lapse: frames in order, the last one the final picture.
    const QString frames = QDir(data.path()).filePath(QStringLiteral("frames"));
    const Render lapse = RenderRecording(recording, QDir(data.path()).filePath(QStringLiteral("lapse.png")),
                                         {QStringLiteral("--frames"), frames, QStringLiteral("--every"),
                                          QStringLiteral("0.5")});
    ASSERT_EQ(lapse.code, 0) << lapse.error;
    const QStringList shots = QDir(frames).entryList({QStringLiteral("frame-*.png")}, QDir::Files, QDir::Name);
    ASSERT_GE(shots.size(), 3);
    EXPECT_EQ(shots.front(), QStringLiteral("frame-00001.png"));
    EXPECT_EQ(shots.back(), QStringLiteral("frame-%1.png").arg(shots.size(), 5, 10, QLatin1Char('0')));
    EXPECT_EQ(FileHash(QDir(frames).filePath(shots.back())), states[0].hash);
    EXPECT_NE(FileHash(QDir(frames).filePath(shots.front())), states[0].hash);

    // Cut in the middle of an entry half-way, it renders as the file that
    // ends just before that entry.
    const QByteArray bytes = ReadAll(recording);
    const auto read = recording::ReadRecording(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                               static_cast<std::size_t>(bytes.size()));
    ASSERT_TRUE(read.recording);
    const auto &entries = read.recording->entries;
    ASSERT_GT(entries.size(), 40u);
    qsizetype boundary = recording::kHeaderSize;
    for (std::size_t i = 0; i < entries.size() / 2; ++i)
        boundary += static_cast<qsizetype>(recording::kEntryOverhead + entries[i].payload.size());
    const QString cut = QDir(data.path()).filePath(QStringLiteral("cut.pvrec"));
    const QString even = QDir(data.path()).filePath(QStringLiteral("even.pvrec"));
    WriteAll(cut, bytes.left(boundary + 7));
    WriteAll(even, bytes.left(boundary));
    const Render cutRender = RenderRecording(cut, QDir(data.path()).filePath(QStringLiteral("cut.png")));
    const Render evenRender = RenderRecording(even, QDir(data.path()).filePath(QStringLiteral("even.png")));
    ASSERT_EQ(cutRender.code, 0) << cutRender.error;
    ASSERT_EQ(evenRender.code, 0) << evenRender.error;
    EXPECT_NE(cutRender.error.find("last whole entry"), std::string::npos) << cutRender.error;
    EXPECT_EQ(FileHash(QDir(data.path()).filePath(QStringLiteral("cut.png"))),
              FileHash(QDir(data.path()).filePath(QStringLiteral("even.png"))));
}

TEST(ServerSession, RenderingRefusesWhatIsNoWholeRecording)
{
    QTemporaryDir dir;
    QByteArray newer(
        reinterpret_cast<const char *>(recording::EncodeHeader(0, recording::kVersion + 1).data()),
        recording::kHeaderSize);
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(dir.filePath(QStringLiteral("picture.png"))));
    const struct {
        const char *file;
        QByteArray bytes;
        const char *said;
    } cases[] = {
        {"empty.pvrec", {}, "is empty"},
        {"junk.pvrec", QByteArray("\x13\x37 junk, junk and more junk", 28), "is not a recording"},
        {"picture.png", ReadAll(dir.filePath(QStringLiteral("picture.png"))), "is not a recording"},
        {"newer.pvrec", newer, "newer version"},
    };
    for (const auto &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        WriteAll(path, c.bytes);
        const QString out = dir.filePath(QStringLiteral("out.png"));
        const Render r = RenderRecording(path, out);
        EXPECT_EQ(r.code, 1) << c.file;
        EXPECT_NE(r.error.find(c.said), std::string::npos) << c.file << ": " << r.error;
        EXPECT_FALSE(QFile::exists(out)) << c.file;
    }
}

TEST(ServerSession, AKilledServerComesBackWithAllButTheLastSeconds)
{
    const nptest::Lane lane = nptest::Lane::ForCurrentTest();
    QTemporaryDir data;
    const QString saved = QDir(data.path()).filePath(QStringLiteral("canvas.png"));
    auto server = std::make_unique<ServerProcess>(ServerArguments(lane, data.path(), false));
    ASSERT_NE(server->Expect("started"), "") << server->Log();
    PeerProcess a(QStringLiteral("aoi"), lane.hostText);
    PeerProcess b(QStringLiteral("ben"), lane.hostText);
    ASSERT_TRUE(a.Started() && b.Started());
    Join(a);
    Join(b);

    // First the left half of the canvas, until the server has it on disk.
    a.Send("draw 30 21 15 0 2");
    b.Send("draw 30 22 15 0 2");
    ASSERT_EQ(a.Expect("drawn", 60000), "drawn 30");
    ASSERT_EQ(b.Expect("drawn", 60000), "drawn 30");
    const auto first = Settled({&a, &b});
    ASSERT_EQ(first[0].hash, first[1].hash);
    const QString before = QDir(data.path()).filePath(QStringLiteral("before.png"));
    ASSERT_EQ(a.Ask("save " + before.toStdString(), "ok"), "ok");
    QElapsedTimer clock;
    clock.start();
    while (FileHash(saved) != first[0].hash && clock.elapsed() < 20000)
        QThread::msleep(100);
    ASSERT_EQ(FileHash(saved), first[0].hash) << "the picture was not saved a few seconds after it changed";

    // Then the right half, and the server dies in the middle of it.
    a.Send("draw 200 23 10 1 2");
    b.Send("draw 200 24 10 1 2");
    QThread::msleep(1200);
    ASSERT_EQ(server->End(true), -1);
    server.reset();
    ASSERT_EQ(a.Expect("drawn", 60000), "drawn 200");
    ASSERT_EQ(b.Expect("drawn", 60000), "drawn 200");

    // Whatever the kill cut short, the file is a whole picture holding the
    // left half as it was.
    QImageReader reader(saved);
    const QImage onDisk = reader.read();
    ASSERT_FALSE(onDisk.isNull()) << qPrintable(reader.errorString());
    const QImage left(before);
    ASSERT_EQ(onDisk.size(), left.size());
    const QRect half(0, 0, left.width() / 2, left.height());
    EXPECT_EQ(PixelHash(onDisk.copy(half)), PixelHash(left.copy(half)));

    // Started again on its folder, it gives that picture to those who join.
    server = std::make_unique<ServerProcess>(ServerArguments(lane, data.path(), false));
    ASSERT_NE(server->Expect("resumed"), "") << server->Log();
    Join(a);
    PeerProcess c(QStringLiteral("cai"), lane.hostText);
    ASSERT_TRUE(c.Started());
    Join(c);
    const auto again = Settled({&a, &c});
    EXPECT_EQ(again[0].hash, PixelHash(onDisk));
    EXPECT_EQ(again[1].hash, PixelHash(onDisk));
}

// The server checks the canvases as a window host does, and a participant
// whose picture went wrong gets the server's again.
TEST(ServerSession, ADamagedCanvasIsRepairedFromTheServer)
{
    const nptest::Lane lane = nptest::Lane::ForCurrentTest();
    QTemporaryDir data;
    ServerProcess server(ServerArguments(lane, data.path(), false));
    ASSERT_NE(server.Expect("started"), "") << server.Log();
    PeerProcess a(QStringLiteral("aoi"), lane.hostText);
    PeerProcess b(QStringLiteral("ben"), lane.hostText);
    ASSERT_TRUE(a.Started() && b.Started());
    Join(a);
    Join(b);
    a.Send("mix 15 31 20");
    ASSERT_EQ(a.Expect("drawn", 60000), "drawn 15");
    ASSERT_EQ(Settled({&a, &b})[1].catching, false);
    // Where nobody draws: only a repair can mend it.
    ASSERT_EQ(b.Ask("damage 500 400 60 60", "ok"), "ok");
    a.Send("mix 3 32 20");
    ASSERT_EQ(a.Expect("drawn", 60000), "drawn 3");
    const auto states = Settled({&a, &b});
    EXPECT_EQ(states[1].hash, states[0].hash);
    EXPECT_EQ(b.Ask("status", "status"), "status The picture was repaired.");
}

} // namespace
