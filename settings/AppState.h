#pragma once

// The application state: everything the program remembers between runs (the
// settings file next to the program), and what several windows share while
// it runs - the roster of remote players, the face icons, the pattern bitmaps
// and the sample colours. One instance, reached through g_pAppState.
//
// Threads: the roster (and the local player's record, g_localPlayer) is used
// by the user-interface thread and by the session engine's worker. Every
// roster operation takes the one roster lock, a recursive mutex, so a
// ForEachPlayer callback may call FindPlayer or change the record it is given.
// Callbacks run under that lock: they must be short and must never wait for
// the other thread. A raw CVPlayer pointer is only valid while the lock is
// held (LockRoster); to keep a record longer, copy it out (the copying form of
// FindPlayer, LocalPlayerCopy). Everything else here belongs to the
// user-interface thread.

#include "platform/Dib.h"
#include "platform/WinTypes.h"
#include "protocol/Player.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

// Who may move or resize this program's window and glide its mouse cursor
// ("Desktop Control" in the settings file).
enum DesktopControl : int {
    kDesktopEveryone = 0, // any participant (the way sessions among friends play)
    kDesktopHostOnly = 1, // the session's host alone
    kDesktopNobody = 2,
};

class CVAppState
{
public:
    using RosterLock = std::unique_lock<std::recursive_mutex>;

    CVAppState();
    CVAppState(const CVAppState &) = delete;
    CVAppState &operator=(const CVAppState &) = delete;
    virtual ~CVAppState();

    // Reads every setting from "<program folder>/<program name>.ini" and makes
    // that file the program's settings file for every other part as well.
    // When the program's folder cannot be written (an installed program,
    // another user's folder) the file is "<program name>.ini" in the user's
    // settings folder instead (UserSettingsFolder), which starts as a copy of
    // the program folder's file. Every number is held to its safe range.
    // What went wrong on the way (no folder to write to, a file that cannot
    // be read) is in SettingsProblems for the user to see.
    void Load();
    // The same with the program's folder (ending with "/") and name given.
    void Load(const QString &moduleDir, const QString &programName);
    const QStringList &SettingsProblems() const { return m_settingsProblems; }
    // "$XDG_CONFIG_HOME/palvane/" (or "~/.config/palvane/"), ending with "/".
    static QString UserSettingsFolder();
    // Whether a file can be made in `folder`; replaceable so that a folder
    // that cannot be written can be simulated (the tests run as any user).
    std::function<bool(const QString &folder)> m_folderWritable;
    static bool FolderWritable(const QString &folder);
    // The default of a setting of the file, by its key (0 or empty for an
    // unknown key): the one place the defaults are written down.
    static int DefaultInt(std::string_view key);
    static QString DefaultString(std::string_view key);
    // Loads the "*.ico" files of `folder` (empty: "images/" in the program's
    // folder) in name order. True when at least one file was found.
    BOOL LoadFaceIcons(const QString &folder);
    // Writes every setting back to the file Load used; false when the file
    // could not be written.
    bool Save();
    // The settings file Load chose.
    const QString &IniPath() const { return m_strIniPath; }

    // The password of the sessions this program hosts is kept only when the
    // user asks for it ("remember"), and then not in the settings file but
    // in a file of its own beside it that only the user can read (mode
    // 0600): "<settings file>.password".
    QString PasswordPath() const;
    // The kept password; empty when none is kept.
    QString RememberedPassword() const;
    // Keeps `password` (remember) or forgets any kept one (the file goes);
    // false when that could not be done.
    bool RememberPassword(const QString &password, bool remember);
    // Whether `fromHost` (the sender is the session's host) may move or
    // resize the window or glide the cursor, as m_nDesktopControl says.
    bool AllowsDesktopControl(bool fromHost) const;

    // Roster. AddPlayer takes ownership; a player whose id is already there
    // replaces the old record (the id is listed once). A null player is ignored.
    void AddPlayer(CVPlayer *player);
    void AddPlayer(std::unique_ptr<CVPlayer> player);
    // The record of `id`, or null. Use the pointer only while holding LockRoster.
    BOOL FindPlayer(DPID id, CVPlayer *&player);
    // A copy of the record of `id`; false (copy untouched) when absent.
    BOOL FindPlayer(DPID id, CVPlayer &copy) const;
    // Runs `change` on the record of `id` under the lock; false when absent.
    BOOL UpdatePlayer(DPID id, const std::function<void(CVPlayer &)> &change);
    void RemovePlayer(DPID id);
    void RemoveAllPlayers();
    // Calls `callback` for every remote player (in increasing id order), then
    // for g_localPlayer if `includeLocal`. Returns the number of remote players
    // plus one whatever `includeLocal` says, or 0 without calling anything when
    // `callback` is empty.
    int ForEachPlayer(BOOL includeLocal, const std::function<void(CVPlayer *)> &callback);
    // The ids of the remote players in the order they were added.
    std::vector<DWORD> PlayerIds() const;
    int PlayerCount() const;
    // Holds the roster lock for several steps, or while using a raw pointer.
    RosterLock LockRoster() const { return RosterLock(m_rosterLock); }
    // A copy of g_localPlayer taken under the roster lock (for the worker).
    CVPlayer LocalPlayerCopy() const;

    // Face icons, 16 x 16; index = the face-icon number players use.
    int FaceIconCount() const { return static_cast<int>(m_faceIcons.size()); }
    QIcon FaceIcon(int index) const;

private:
    std::map<DPID, std::unique_ptr<CVPlayer>> m_playerMap;
    std::vector<DWORD> m_playerIds;
    mutable std::recursive_mutex m_rosterLock;

public:
    COLORREF m_sampleColors[16] = {};
    int m_nMaxPlayerCount = 0;
    int m_nAwayMinutes = 0;
    int m_nDrawLimiter = 0;
    BOOL m_bSessionOpen = TRUE;
    BOOL m_bSaveColorTable = FALSE;
    BOOL m_bSaveBarState = FALSE;
    BOOL m_bBarsDocked = FALSE;
    BOOL m_bCheckDirectX = FALSE;
    BOOL m_bGuaranteedSend = FALSE;
    BOOL m_bIsHost = FALSE;
    BOOL m_bTrackerUserColor = FALSE;
    int m_nViewportCx = 0;
    int m_nViewportCy = 0;
    QString m_strModuleDir; // ends with "/"
    QString m_strFaceFolder;
    QString m_strLastIp;
    QString m_strLocalIp;
    QString m_strStartupMessage;
    QList<QIcon> m_faceIcons;
    int m_nMaxPenSize = 0;
    int m_nLastUserIcon = 0;
    QString m_strTitlePrefix;
    QString m_strTrackerFont;
    int m_nTrackerSize = 0;
    int m_nAutoHideTime = 0;
    int m_nDesktopControl = kDesktopEveryone;

private:
    // A random default sample colour: three draws, blue from the first.
    COLORREF RandomColor();

    QString ChooseSettingsFile(const QString &programName);

    QString m_strIniPath;
    QStringList m_settingsProblems;
    // Default sample colours; not seeded, so a first start looks the same every time.
    std::minstd_rand m_random;
};

extern CVAppState *g_pAppState;
extern CVPlayer g_localPlayer;
extern CVPlayer *g_pLocalPlayer;

// Runs `change` on g_localPlayer under the roster lock (the session engine's
// worker copies the local record).
void ChangeLocalPlayer(const std::function<void(CVPlayer &)> &change);
