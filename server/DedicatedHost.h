#pragma once

// The dedicated host: one session with no window, run by palvane-server.
// It uses the program's own canvas (never shown), session engine and
// CSessionCanvas, so participants meet it as the session's host player and
// late joiners get their picture from it exactly as from a window; it draws
// nothing of its own.
//
// Nothing is lost: a few seconds after the picture changes, and when the
// host stops, the committed picture is written to <data>/canvas.png (beside
// its name, synced, then renamed into place, so the file is always a whole
// picture), with the number of ordered messages it holds in a text chunk.
// Started again on the same folder, the host resumes with that picture. A
// folder is one host's at a time (a lock file in it says whose).
// With recording on, every start writes <data>/<date>_<time>.pvrec.
//
// Every event is one line on standard error.

#include "platform/WinTypes.h"
#include "protocol/Recording.h"
#include "settings/AppState.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLockFile>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>

namespace netplay
{
class EnetServiceFactory;
}

class CSessionCanvas;
class CVDirectPlayThread;
class CVok3View;
class DPM_MESSAGE;

struct ServerOptions {
    static constexpr std::uint16_t kDefaultPort = 47701;
    static constexpr int kMaxPlayers = 100;

    std::uint16_t port = kDefaultPort;
    QString name = QStringLiteral("Palvane");
    int maxPlayers = 10;
    QSize canvas; // empty: the program's default
    QString dataDir = QStringLiteral(".");
    QString bindAddress; // empty: every address
    bool record = false;
    QString passwordFile; // empty: the session has no password
};

// The command line (without the program's name): the options, or nullopt
// with what is wrong in `error`; `help` set when the usage was asked for.
std::optional<ServerOptions> ParseServerOptions(const QStringList &arguments, QString &error, bool &help);
QString ServerUsage();

// The session's password from `file`: its first line (one trailing line end
// dropped). False, with what is wrong in `error`, when the file cannot be
// read, is empty, is too long, or can be read by others than its owner.
bool ReadPasswordFile(const QString &file, std::string &password, QString &error);

class CDedicatedHost : public QObject
{
    Q_OBJECT
public:
    // A change is saved this long after it (the first change since the
    // last save starts the wait).
    static constexpr int kSaveDelayMs = 2000;
    static constexpr const char *kPictureFile = "canvas.png";
    static constexpr const char *kPlaceKey = "Palvane-Order";

    explicit CDedicatedHost(ServerOptions options);
    ~CDedicatedHost() override;

    // Loads the saved picture, opens the session and starts recording.
    // False with the reason in `error` (and nothing on disk touched).
    bool Start(QString &error);
    // Saves, stops recording and closes the session.
    void Stop();

    // Writes the picture now; false (and a line said) when it could not.
    bool Save();
    std::uint64_t Place() const { return m_place; }

protected:
    bool event(QEvent *event) override;

private:
    void Log(const QString &line) const;
    void CloseEngine();
    bool LoadPicture(QImage &picture, QString &error);
    void OnCommitted(const DPM_MESSAGE &message, DPID from, bool own);
    QString NameOf(DPID id) const;

    ServerOptions m_options;
    // One server per data folder: two would write over each other's picture.
    std::unique_ptr<QLockFile> m_lock;
    CVAppState m_state;
    std::unique_ptr<netplay::EnetServiceFactory> m_factory; // the server's port and address
    std::unique_ptr<CVok3View> m_view;
    CVDirectPlayThread *m_engine = nullptr;
    std::unique_ptr<CSessionCanvas> m_canvas;
    recording::RecordingWriter m_recording;
    QElapsedTimer m_clock;
    QTimer m_saveTimer;
    // Says when the session starts and stops slowing every password try.
    QTimer m_passwordWatch;
    bool m_passwordsSlowed = false;
    std::uint64_t m_place = 0;
    std::uint64_t m_savedPlace = 0;
    bool m_running = false;
};
