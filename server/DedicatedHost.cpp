/*
 * Parses the command line and runs the host from start to final save. Start takes the folder lock,
 * restores the picture, builds the document, registers the service factory and then opens the
 * session; later steps rely on earlier ones. Engine notices arrive as Qt events in event(), which
 * feeds messages to the canvas. The canvas reports committed ones back through hooks, and Record
 * counts them in m_place, starts the save timer and appends to the recording. A difference between
 * m_place and m_savedPlace means that the file on disk is behind. The destructor also cleans up
 * after a Start that failed.
 */
#include "server/DedicatedHost.h"

#include "canvas/CanvasDocument.h"
#include "catchup/SessionCanvas.h"
#include "platform/PatternSet.h"
#include "netplay/Address.h"
#include "netplay/EnetDirectPlay.h"
#include "netplay/Factory.h"
#include "netplay/HostAdmission.h"
#include "netplay/KeyExchange.h"
#include "protocol/Messages.h"
#include "protocol/Player.h"
#include "session/DirectPlayThread.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// `value` is written only on success, so bad input leaves the caller's number alone. Both bounds
// are allowed: with 1 to 65535, "65535" passes while "0", "65536" and "80x" fail.
bool ParseInt(const QString &text, int low, int high, int &value)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high)
        return false;
    value = v;
    return true;
}

// Writes `bytes` to `path` so that `path` is always either the old file or
// the whole new one: beside it first, synced, then renamed into place.
bool WriteWhole(const QString &path, const QByteArray &bytes, QString &error)
{
    // The temporary file sits in the same folder as `path`, because rename can replace a file in
    // one step only within one file system.
    const QString temporary = path + QStringLiteral(".new");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = file.errorString();
        return false;
    }
    // Each step runs only if the one before it worked. The fsync puts the bytes on disk before the
    // rename; without it a power cut could leave the final name on a partial file.
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    if (!written)
        error = file.errorString();
    file.close();
    // On POSIX, rename replaces an existing target, so the old file is not removed first. If the
    // write or the rename fails, only the temporary file is deleted and `path` keeps its old
    // content.
    if (!written ||
        ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        if (written)
            error = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temporary);
        return false;
    }
    // The rename itself lasts once the folder is synced.
    const int folder =
        ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    // Best effort: the new file is already in place, so a folder that cannot be opened or synced
    // does not turn the result into false.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

} // namespace

QString ServerUsage()
{
    return QStringLiteral("usage: palvane-server [options]\n"
                          "Hosts one shared canvas with no window.\n"
                          "  --port N          UDP port to listen on (default 47701)\n"
                          "  --name NAME       the session's and the host player's name (default Palvane)\n"
                          "  --max-players N   at most N players, 1-100 (default 10)\n"
                          "  --canvas WxH      canvas size for a new picture (default the program's)\n"
                          "  --data DIR        where the picture and recordings are kept (default .)\n"
                          "  --bind ADDRESS    listen on this address only\n"
                          "  --record          record the session into DIR\n"
                          "  --password-file F the session's password is the first line of file F\n"
                          "                    (readable by its owner only)\n"
                          "  --help            this text\n");
}

// Goes through the arguments once and stops at the first problem, so `error` describes that one.
// Help returns nullopt as well, and `help` tells the two apart. An option given twice keeps its
// last value.
std::optional<ServerOptions> ParseServerOptions(const QStringList &arguments, QString &error, bool &help)
{
    ServerOptions options;
    help = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &option = arguments[i];
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            help = true;
            return std::nullopt;
        }
        if (option == QLatin1String("--record")) {
            options.record = true;
            continue;
        }
        static const QStringList withValue = {QStringLiteral("--port"),        QStringLiteral("--name"),
                                              QStringLiteral("--max-players"), QStringLiteral("--canvas"),
                                              QStringLiteral("--data"),        QStringLiteral("--bind"),
                                              QStringLiteral("--password-file")};
        // Testing the name before the value lets an unknown last argument be reported as unknown,
        // not as lacking a value. A new option with a value has to go both into the list above and
        // into the chain below, whose final else takes whatever is left.
        if (!withValue.contains(option)) {
            error = QStringLiteral("unknown option %1").arg(option);
            return std::nullopt;
        }
        if (i + 1 >= arguments.size()) {
            error = QStringLiteral("%1 needs a value").arg(option);
            return std::nullopt;
        }
        // The next argument is taken whatever it looks like, and the loop then skips it: "--port
        // --help" is a bad port number, not a request for help.
        const QString value = arguments[++i];
        int number = 0;
        if (option == QLatin1String("--port")) {
            if (!ParseInt(value, 1, 65535, number)) {
                error = QStringLiteral("--port takes a number from 1 to 65535, not \"%1\"").arg(value);
                return std::nullopt;
            }
            options.port = static_cast<std::uint16_t>(number);
        } else if (option == QLatin1String("--max-players")) {
            if (!ParseInt(value, 1, ServerOptions::kMaxPlayers, number)) {
                error = QStringLiteral("--max-players takes a number from 1 to %1, not \"%2\"")
                            .arg(ServerOptions::kMaxPlayers)
                            .arg(value);
                return std::nullopt;
            }
            options.maxPlayers = number;
        } else if (option == QLatin1String("--name")) {
            // The limit counts UTF-8 bytes, not characters, and leaves one byte of kNameSize for
            // the closing zero. A name made only of spaces is empty after trimming and is refused.
            const QByteArray utf8 = value.trimmed().toUtf8();
            if (utf8.isEmpty() || static_cast<std::size_t>(utf8.size()) >= CVPlayer::kNameSize) {
                error = QStringLiteral("--name takes a name of 1 to %1 bytes").arg(CVPlayer::kNameSize - 1);
                return std::nullopt;
            }
            options.name = value.trimmed();
        } else if (option == QLatin1String("--canvas")) {
            // Splits "800x600" into 800 and 600. Five digits still allow values up to 99999, so
            // ParseInt applies the real limit of 32767.
            static const QRegularExpression size(QStringLiteral("^(\\d{1,5})[xX](\\d{1,5})$"));
            const auto match = size.match(value);
            int w = 0, h = 0;
            if (!match.hasMatch() || !ParseInt(match.captured(1), 1, 32767, w) ||
                !ParseInt(match.captured(2), 1, 32767, h)) {
                error = QStringLiteral("--canvas takes WIDTHxHEIGHT, each 1 to 32767, not \"%1\"").arg(value);
                return std::nullopt;
            }
            options.canvas = QSize(w, h);
        } else if (option == QLatin1String("--data")) {
            if (value.isEmpty()) {
                error = QStringLiteral("--data needs a folder");
                return std::nullopt;
            }
            options.dataDir = value;
        } else if (option == QLatin1String("--password-file")) {
            if (value.isEmpty()) {
                error = QStringLiteral("--password-file needs a file");
                return std::nullopt;
            }
            options.passwordFile = value;
        } else {
            // Only --bind gets here. The text is taken as it stands, and Start hands it to the
            // service factory and to OpenSession.
            options.bindAddress = value;
        }
    }
    return options;
}

bool ReadPasswordFile(const QString &file, std::string &password, QString &error)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("the password file %1 cannot be read (%2)").arg(file, in.errorString());
        return false;
    }
    // Tested before any content is read: a password that the group or others can read is refused,
    // even if it is otherwise fine.
    if (in.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        error = QStringLiteral("the password file %1 can be read by others; make it readable by its owner only "
                               "(chmod 600)")
                    .arg(file);
        return false;
    }
    // Three bytes past the limit leave room for the longest password and its CR LF, while a longer
    // line still measures above the limit after the line end is cut.
    QByteArray line = in.read(netplay::kMaxPasswordBytes + 3);
    if (const qsizetype end = line.indexOf('\n'); end >= 0)
        line.truncate(end);
    // The line feed is cut first, which leaves the carriage return as the last byte: "abc\r\n"
    // becomes "abc\r" and then "abc".
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        error = QStringLiteral("the password file %1 holds no password on its first line").arg(file);
        return false;
    }
    if (static_cast<std::size_t>(line.size()) > netplay::kMaxPasswordBytes) {
        error = QStringLiteral("the password in %1 is longer than %2 bytes").arg(file).arg(netplay::kMaxPasswordBytes);
        return false;
    }
    password.assign(line.constData(), static_cast<std::size_t>(line.size()));
    return true;
}

CDedicatedHost::CDedicatedHost(ServerOptions options) : m_options(std::move(options))
{
    // From here on, code that goes through g_pAppState, such as NameOf, sees this host's own
    // state. The destructor clears the pointer again.
    g_pAppState = &m_state;
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] { Save(); });
    // Logs only when the state changes, so a long spell of slowing gives one line at its start and
    // one at its end, not one at every tick. With no engine or no admission interface, the state
    // counts as not slowed.
    connect(&m_passwordWatch, &QTimer::timeout, this, [this] {
        const CServiceRef directPlay = m_engine != nullptr ? m_engine->AcquireDirectPlay() : CServiceRef();
        netplay::IHostAdmission *admission =
            directPlay ? netplay::HostAdmissionOf(directPlay.get()) : nullptr;
        const bool slowed = admission != nullptr && admission->PasswordsSlowed();
        if (slowed != m_passwordsSlowed)
            Log(slowed ? QStringLiteral(
                             "many wrong passwords in the last minute: every password try is slowed down")
                       : QStringLiteral("password tries are no longer slowed down"));
        m_passwordsSlowed = slowed;
    });
}

// The order follows who uses whom: the canvas holds a bare pointer to the document, so it goes
// first, and the factory is unregistered while m_factory still keeps it alive.
CDedicatedHost::~CDedicatedHost()
{
    Stop();
    CloseEngine(); // a start that failed half-way
    m_canvas.reset();
    m_doc.reset();
    netplay::SetServiceFactory(nullptr);
    if (g_pAppState == &m_state)
        g_pAppState = nullptr;
}

void CDedicatedHost::Log(const QString &line) const
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    std::fprintf(stderr, "%s %s\n", qPrintable(stamp), line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Having no saved file is a success that leaves `picture` null, which Start takes as a new canvas.
// A picture whose text is absent or not a number resumes at 0.
bool CDedicatedHost::LoadPicture(QImage &picture, QString &error)
{
    const QString path = QDir(m_options.dataDir).filePath(QLatin1String(kPictureFile));
    if (!QFileInfo::exists(path))
        return true;
    QImageReader reader(path, "png");
    picture = reader.read();
    if (picture.isNull()) {
        // Never overwritten: the owner decides what becomes of it.
        error = QStringLiteral(
                    "the saved picture %1 cannot be read (%2); move it away to start with a new canvas")
                    .arg(path, reader.errorString());
        return false;
    }
    m_place = reader.text(QLatin1String(kPlaceKey)).toULongLong();
    return true;
}

bool CDedicatedHost::Start(QString &error)
{
    if (!QDir().mkpath(m_options.dataDir)) {
        error = QStringLiteral("the data folder %1 cannot be made").arg(m_options.dataDir);
        return false;
    }
    // Taken before the picture is read, so that no other server can replace it in between, and
    // held in the member until the host is destroyed.
    m_lock =
        std::make_unique<QLockFile>(QDir(m_options.dataDir).filePath(QStringLiteral("palvane-server.lock")));
    // Zero switches off expiry by age, so a server that runs for days keeps its lock. A lock left
    // by a process that has died is still recognised by its process id.
    m_lock->setStaleLockTime(0); // only a running process holds it
    if (!m_lock->tryLock(0)) {
        qint64 pid = 0;
        QString host, application;
        m_lock->getLockInfo(&pid, &host, &application);
        error = m_lock->error() == QLockFile::LockFailedError
                    ? QStringLiteral("another palvane-server (process %1) keeps its picture in %2")
                          .arg(pid)
                          .arg(m_options.dataDir)
                    : QStringLiteral("the data folder %1 cannot be written").arg(m_options.dataDir);
        m_lock.reset();
        return false;
    }
    QImage picture;
    if (!LoadPicture(picture, error))
        return false;
    // The picture just loaded is the one on disk, so nothing is due until Record raises m_place. A
    // host stopped before any message rewrites no picture.
    m_savedPlace = m_place;

    m_state.m_nMaxPlayerCount = m_options.maxPlayers;
    const std::string name = m_options.name.toStdString();
    ChangeLocalPlayer([&name](CVPlayer &local) {
        std::memset(local.m_szName, 0, sizeof local.m_szName);
        std::memcpy(local.m_szName, name.data(), std::min(name.size(), sizeof local.m_szName - 1));
    });

    // The same pattern bitmaps as the windows: their pattern strokes are
    // part of the picture the server keeps, checks and hands out.
    m_doc = std::make_unique<CCanvasDocument>(CPatternSet::LoadBesideProgram());
    // A saved picture keeps its own size and wins over --canvas: a 1024x768 picture started with
    // --canvas 800x600 stays 1024x768. The program's default applies when neither gives a size.
    QSize size = picture.isNull() ? m_options.canvas : picture.size();
    if (size.isEmpty())
        size = QSize(CVAppState::DefaultInt("ViewPort CX Size"), CVAppState::DefaultInt("ViewPort CY Size"));
    m_doc->Create(size.width(), size.height());
    if (!m_doc->HasCanvas()) {
        error =
            QStringLiteral("a canvas of %1 x %2 pixels cannot be made").arg(size.width()).arg(size.height());
        return false;
    }
    if (!picture.isNull())
        m_doc->ShowPicture(picture);

    // OpenSession below is given no port: the port reaches the transport through this factory,
    // which is registered before the engine creates its service.
    netplay::ServiceOptions service;
    service.port = m_options.port;
    service.bindAddress = m_options.bindAddress.toStdString();
    m_factory = std::make_unique<netplay::EnetServiceFactory>(service);
    netplay::SetServiceFactory(m_factory.get());

    ThreadSetup setup;
    setup.notifyWindow = this;
    m_engine = new CVDirectPlayThread(setup);
    m_engine->m_strSessionName = name;
    if (!m_options.passwordFile.isEmpty()) {
        std::string password;
        if (!ReadPasswordFile(m_options.passwordFile, password, error))
            return false;
        m_engine->SetSessionPassword(password);
    }
    CSessionCanvas::Hooks hooks;
    // Reads m_engine at each call, so after CloseEngine the canvas gets null and not a pointer to
    // a deleted engine.
    hooks.engine = [this] { return m_engine; };
    hooks.committed = [this](const DPM_MESSAGE &message, DPID from, bool own) {
        OnCommitted(message, from, own);
    };
    // An undo changes the picture too, so it is counted, saved and recorded like a drawing
    // message.
    hooks.committedUndo = [this](const std::vector<std::uint8_t> &block, DPID by) { Record(block, by); };
    m_canvas = std::make_unique<CSessionCanvas>(m_doc.get(), std::move(hooks));

    // A failed CreateDirectPlay is turned into an error code, so that both failures share the
    // reporting below.
    HRESULT hr = m_engine->CreateDirectPlay() ? DP_OK : DPERR_GENERIC;
    if (SUCCEEDED(hr))
        // Without --bind the session listens on every address of this computer.
        hr = m_engine->OpenSession(DPSPGUID_TCPIP,
                                   m_options.bindAddress.isEmpty() ? std::string("0.0.0.0")
                                                                   : m_options.bindAddress.toStdString(),
                                   0, 0, TRUE);
    if (FAILED(hr)) {
        error = hr == DPERR_CANTCREATESESSION
                    ? QStringLiteral("UDP port %1 is in use by another program or cannot be opened")
                          .arg(m_options.port)
                    : QStringLiteral("the session could not be opened (error %1)").arg(hr);
        return false;
    }
    if (!m_engine->CreateLocalPlayer()) {
        error = QStringLiteral("the host player could not be made (error %1)").arg(m_engine->m_hrLast.load());
        m_engine->CloseSession();
        return false;
    }
    m_canvas->Start();
    m_running = true;
    m_clock.start();

    QString recordingLine;
    if (m_options.record) {
        const QDateTime now = QDateTime::currentDateTime();
        QString file = QDir(m_options.dataDir)
                           .filePath(now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
                                     QLatin1String(recording::kExtension));
        // Two starts within one second get a file each.
        for (int n = 2; QFileInfo::exists(file); ++n)
            file = QDir(m_options.dataDir)
                       .filePath(now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
                                 QStringLiteral("-%1").arg(n) + QLatin1String(recording::kExtension));
        // The recording opens with the committed picture, at time 0 and from player 0, so that the
        // messages after it have a picture to be applied to.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        m_doc->Committed().Picture().save(&buffer, "PNG");
        if (!m_recording.Open(file, now.toMSecsSinceEpoch()) ||
            !m_recording.Append(recording::Kind::Picture, 0, 0,
                                std::vector<std::uint8_t>(png.begin(), png.end()))) {
            error = QStringLiteral("the recording %1 cannot be written (%2)").arg(file, m_recording.Error());
            m_recording.Close();
            // With m_running cleared, a later Stop returns at once, and no "stopped" line follows
            // a start that was never announced.
            m_running = false;
            m_canvas->Stop();
            CloseEngine();
            return false;
        }
        recordingLine = QStringLiteral(", recording to %1").arg(file);
    }
    // Each arg fills the lowest-numbered marker still left, so the last one, the password note,
    // lands at %8 in the middle of the line. The args must stay in marker order.
    Log(QStringLiteral("started: session \"%1\" on UDP port %2, at most %3 players%8, canvas %4x%5 %6%7")
            .arg(m_options.name)
            .arg(m_options.port)
            .arg(m_options.maxPlayers)
            .arg(size.width())
            .arg(size.height())
            .arg(picture.isNull() ? QStringLiteral("(new)") : QStringLiteral("(resumed at %1)").arg(m_place))
            .arg(recordingLine)
            .arg(m_options.passwordFile.isEmpty() ? QString() : QStringLiteral(", password needed")));
    m_passwordWatch.start(1000);
    return true;
}

// May be called repeatedly: after a lost session, main and the destructor call it again and it
// returns at the first test. It also does nothing after a Start that failed.
void CDedicatedHost::Stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_saveTimer.stop();
    m_passwordWatch.stop();
    if (m_place != m_savedPlace)
        Save();
    m_recording.Close();
    if (m_canvas != nullptr)
        m_canvas->Stop();
    CloseEngine();
    Log(QStringLiteral("stopped"));
}

void CDedicatedHost::CloseEngine()
{
    if (m_engine == nullptr)
        return;
    m_engine->CloseSession();
    // Waits without limit for the engine's thread to end, because a thread still running would go
    // on using the deleted object. With the pointer cleared afterwards, a second call does
    // nothing.
    m_engine->Stop(vplatform::Event::kInfinite);
    delete m_engine;
    m_engine = nullptr;
}

bool CDedicatedHost::Save()
{
    if (m_doc == nullptr || !m_doc->IsOrdered())
        return false;
    // The PNG is built in memory first, so an encoding error leaves the saved file untouched.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // Count and pixels share one file and so cannot drift apart: saved after 12 messages, the text
    // reads "12", and the next host counts its first message as 13.
    writer.setText(QLatin1String(kPlaceKey), QString::number(m_place));
    const QString path = QDir(m_options.dataDir).filePath(QLatin1String(kPictureFile));
    QString error;
    if (!writer.write(m_doc->Committed().Picture())) {
        error = writer.errorString();
    } else if (WriteWhole(path, png, error)) {
        // Moves only once the file is in place; until then Stop still sees a difference and saves.
        m_savedPlace = m_place;
        Log(QStringLiteral("saved %1 at %2").arg(path).arg(m_place));
        return true;
    }
    Log(QStringLiteral("not saved: %1 cannot be written (%2); trying again later").arg(path, error));
    // The timer is single-shot, and no further message may come to start it through Record, so the
    // retry is started here.
    m_saveTimer.start(kSaveDelayMs);
    return false;
}

void CDedicatedHost::OnCommitted(const DPM_MESSAGE &message, DPID from, bool own)
{
    // The host's own record changes no pixel; everyone else's message is
    // the picture's history.
    if (own)
        return;
    Record(message.Serialize(), from);
}

void CDedicatedHost::Record(const std::vector<std::uint8_t> &payload, DPID from)
{
    ++m_place;
    // A wait already running is not restarted, or steady drawing would put the save off without
    // end. Changes at 0, 1500 and 1900 ms all go into the save at 2000 ms.
    if (!m_saveTimer.isActive())
        m_saveTimer.start(kSaveDelayMs);
    // A failed write ends the recording but not the session. Closing it makes this test false from
    // then on, so the failure is logged once.
    if (m_recording.IsOpen() && !m_recording.Append(recording::Kind::Message, m_clock.elapsed(), from, payload)) {
        Log(QStringLiteral("recording stopped: %1 cannot be written (%2)")
                .arg(m_recording.Path(), m_recording.Error()));
        m_recording.Close();
    }
}

QString CDedicatedHost::NameOf(DPID id) const
{
    CVPlayer player;
    if (g_pAppState != nullptr && g_pAppState->FindPlayer(id, player) && player.m_szName[0] != '\0')
        return QString::fromStdString(player.GetName());
    return QStringLiteral("player %1").arg(id);
}

bool CDedicatedHost::event(QEvent *event)
{
    // This test has to come before the cast below, which checks nothing itself.
    if (event->type() != CSessionEvent::EventType())
        return QObject::event(event);
    auto *session = static_cast<CSessionEvent *>(event);
    switch (session->Code()) {
    case SE_MESSAGE_QUEUED:
        for (CReceivedMessage &received : session->Messages())
            m_canvas->OnReceived(received);
        break;
    case SE_PLAYER_JOINED:
        // For a join the parameter holds a pointer to the player; for a leave, below, it holds the
        // id itself.
        if (const auto *player = reinterpret_cast<const CVPlayer *>(session->Param())) {
            Log(QStringLiteral("joined: %1 (%2)")
                    .arg(QString::fromStdString(player->GetName()))
                    .arg(player->m_dpid));
            m_canvas->SendPictureTo(player->m_dpid);
        }
        break;
    case SE_PLAYER_LEFT: {
        const DPID id = static_cast<DPID>(session->Param());
        // The name is looked up before RemovePlayer; afterwards only the "player N" form would be
        // left.
        Log(QStringLiteral("left: %1 (%2)").arg(NameOf(id)).arg(id));
        m_canvas->Forget(id);
        g_pAppState->RemovePlayer(id);
        break;
    }
    case SE_CONNECTION_LOST:
        Log(QStringLiteral("the session was lost"));
        // Saves and closes first, then ends the event loop with code 1, which main returns after
        // its own Stop finds nothing left to do.
        Stop();
        QCoreApplication::exit(1);
        break;
    default:
        break;
    }
    return true;
}
