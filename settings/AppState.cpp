/*
 * Drives the settings file from one table, kSettings: Load picks a file and reads each row into a
 * member or into g_localPlayer, and Save walks the same rows to write them back. The password file
 * is named after the path Load chose, so Load has to run first. The roster of remote players sits
 * in two containers, a map that owns the records and a list of ids in order of arrival, which
 * change together under one recursive lock. g_localPlayer stands outside both but shares that
 * lock.
 */
#include "settings/AppState.h"

#include "platform/FileList.h"
#include "platform/Profile.h"
#include "platform/ProgramDir.h"
#include "platform/Utf8.h"
#include "resources/Resource.h"
#include "resources/StringTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string_view>

#include <unistd.h>

CVAppState *g_pAppState = nullptr;
CVPlayer g_localPlayer;
CVPlayer *g_pLocalPlayer = nullptr;

namespace
{

constexpr int kIconSize = 16;
constexpr int kSampleColorCount = 16;

// The settings in the order the file lists them: Load reads and Save writes
// in this order, so a new file comes out in it. A number read from the file
// is held to [low, high]: a hand-edited or damaged file must not make a
// timer, a counter or a canvas overflow. `outside` says what a number out of
// that range becomes: the nearest end of the range, or the default.
struct Setting {
    enum Kind {
        Int,      // an int member
        String,   // a QString member
        Docking,  // m_bBarsDocked, stored inverted (the frame toggles it once at start)
        UserName, // the local player's name
        UserIcon, // m_nLastUserIcon and the local player's face icon
    };
    enum Outside { Clamp, Default };
    const char *key;
    Kind kind;
    // Load and Save apply these member pointers with this->*. A row leaves the one it does not
    // need null; the UserName row has neither, because its value lives in g_localPlayer.
    int CVAppState::*intMember;
    QString CVAppState::*stringMember;
    int intDefault;
    const char *stringDefault;
    int low = std::numeric_limits<int>::min();
    int high = std::numeric_limits<int>::max();
    Outside outside = Clamp;
};

// A plain int or string setting needs one row here and a member in CVAppState. Each row must fill
// the member pointer its kind uses, since Load and Save follow it without a null check.
const Setting kSettings[] = {
    {"FaceImage Folder", Setting::String, nullptr, &CVAppState::m_strFaceFolder, 0, ""},
    // Canvas points travel as signed 16-bit numbers.
    {"ViewPort CX Size", Setting::Int, &CVAppState::m_nViewportCx, nullptr, 1600, nullptr, 1, 32767,
     Setting::Default},
    {"ViewPort CY Size", Setting::Int, &CVAppState::m_nViewportCy, nullptr, 1200, nullptr, 1, 32767,
     Setting::Default},
    {"Chat Docking State", Setting::Docking, &CVAppState::m_bBarsDocked, nullptr, 1, nullptr},
    {"Last Connected IP", Setting::String, nullptr, &CVAppState::m_strLastIp, 0, ""},
    {"User Name", Setting::UserName, nullptr, nullptr, 0, "Unknown"},
    {"Tracker Font", Setting::String, nullptr, &CVAppState::m_strTrackerFont, 0, "Comic Sans MS"},
    {"Tracker Size", Setting::Int, &CVAppState::m_nTrackerSize, nullptr, 12, nullptr, 1, 500},
    {"Tracker Use User Color", Setting::Int, &CVAppState::m_bTrackerUserColor, nullptr, 1, nullptr},
    // Seconds; the hide timer counts milliseconds in an int.
    {"Auto Hide Time", Setting::Int, &CVAppState::m_nAutoHideTime, nullptr, 3, nullptr, 0, 3600},
    {"Title Prefix", Setting::String, nullptr, &CVAppState::m_strTitlePrefix, 0, "%vokTitle [%userName]"},
    {"DirectX Version Check", Setting::Int, &CVAppState::m_bCheckDirectX, nullptr, 1, nullptr},
    {"Max Pen Size", Setting::Int, &CVAppState::m_nMaxPenSize, nullptr, 99, nullptr, 1, 255},
    {"Save Bar State", Setting::Int, &CVAppState::m_bSaveBarState, nullptr, 0, nullptr},
    {"Save Color Table", Setting::Int, &CVAppState::m_bSaveColorTable, nullptr, 1, nullptr},
    {"Last User Icon", Setting::UserIcon, &CVAppState::m_nLastUserIcon, nullptr, 0, nullptr, 0, 9999},
    {"Max Player Count", Setting::Int, &CVAppState::m_nMaxPlayerCount, nullptr, 10, nullptr, 1, 100},
    // Minutes; the away timer counts milliseconds.
    {"Update State Timer Limit", Setting::Int, &CVAppState::m_nAwayMinutes, nullptr, 5, nullptr, 0, 999},
    // Added to the skip counter after every segment.
    {"Draw Limitter", Setting::Int, &CVAppState::m_nDrawLimiter, nullptr, 5, nullptr, 0, 999},
    // Who may move or resize the window and glide the cursor: 0 everyone,
    // 1 the host only, 2 nobody.
    {"Desktop Control", Setting::Int, &CVAppState::m_nDesktopControl, nullptr, kDesktopEveryone, nullptr,
     kDesktopEveryone, kDesktopNobody, Setting::Default},
};

constexpr const char *kPasswordSection = "Session";
constexpr const char *kPasswordKey = "Password";

const Setting *FindSetting(std::string_view key)
{
    for (const Setting &setting : kSettings)
        if (key == setting.key)
            return &setting;
    return nullptr;
}

// A Tracker Size of 900 is clamped to 500, while a ViewPort CX Size of 40000 becomes the default
// 1600, because that row asks for Default. Both ends of the range are accepted.
int HoldInRange(const Setting &setting, int value)
{
    if (value >= setting.low && value <= setting.high)
        return value;
    return setting.outside == Setting::Default ? setting.intDefault : std::clamp(value, setting.low, setting.high);
}

std::string SampleColorKey(int index)
{
    return "Sample Color " + std::to_string(index);
}

std::string Section()
{
    return LoadResString(IDS_SETTINGS_SECTION).toStdString();
}

// An empty folder stays empty: adding a slash would turn it into the root folder.
QString WithSlash(QString folder)
{
    if (!folder.isEmpty() && !folder.endsWith('/'))
        folder += '/';
    return folder;
}

// The 16 x 16 picture of an icon file: its 16 x 16 image when it has one,
// else its largest image scaled down. Null when the file holds no image.
QImage ReadIcon(const QString &path)
{
    QImageReader reader(path);
    QImage best;
    // imageCount can be 0 when the format does not tell its count, so at least one read is tried.
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        QImage image = reader.read();
        if (image.isNull())
            continue;
        if (image.size() == QSize(kIconSize, kIconSize))
            return image;
        // Size is compared by area: 32 x 32 (1024) replaces 24 x 24 (576), and of two equal areas
        // the first stays.
        if (best.isNull() || image.width() * image.height() > best.width() * best.height())
            best = std::move(image);
    }
    if (best.isNull())
        return best;
    // Both sides become 16 whatever the shape, so an oblong image is stretched rather than padded.
    return best.scaled(kIconSize, kIconSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// The writability test starts as the real one; a replacement must be set before Load, which
// consults it.
CVAppState::CVAppState() : m_folderWritable(&CVAppState::FolderWritable)
{
    g_pLocalPlayer = &g_localPlayer;
}

CVAppState::~CVAppState()
{
    RemoveAllPlayers();
}

// The three draws are separate statements to fix their order, which a single expression would
// leave open. Draws of 1, 2 and 3 give 0x010203, with the first in bits 16 to 23.
COLORREF CVAppState::RandomColor()
{
    const COLORREF r1 = m_random() % 256;
    const COLORREF r2 = m_random() % 256;
    const COLORREF r3 = m_random() % 256;
    return (r1 << 16) | (r2 << 8) | r3;
}

void CVAppState::Load()
{
    Load(QString::fromStdString(vplatform::ProgramDir()), QString::fromStdString(vplatform::ProgramName()));
}

bool CVAppState::FolderWritable(const QString &folder)
{
    // A real file made and removed: permissions, read-only mounts and a
    // missing folder all answer the same way a later save would.
    std::string probe = WithSlash(folder).toStdString() + ".palvane-probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

QString CVAppState::UserSettingsFolder()
{
    // A relative XDG_CONFIG_HOME is ignored like an unset one; it would make the folder depend on
    // the directory the program was started from.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return WithSlash(base) + QStringLiteral("palvane/");
}

// Tries the program's folder, then the user's, and returns a path in every case, so Load has a
// file to try even when nothing can be written.
QString CVAppState::ChooseSettingsFile(const QString &programName)
{
    const QString folderFile = m_strModuleDir + programName + ".ini";
    if (m_folderWritable(m_strModuleDir))
        return folderFile;
    // An installed program, or another user's folder: the settings go to the
    // user's own folder, starting from what the program's folder holds.
    const QString userFolder = UserSettingsFolder();
    const QString userFile = userFolder + programName + ".ini";
    if (!QDir().mkpath(userFolder) || !m_folderWritable(userFolder)) {
        m_settingsProblems << QStringLiteral("Settings cannot be saved: neither %1 nor %2 can be written. "
                                             "Changes made in this run will be lost.")
                                  .arg(m_strModuleDir, userFolder);
        return folderFile;
    }
    // The copy is made only while the user has no file yet; later changes to the program folder's
    // file no longer reach this user. With no file in either place, nothing is reported.
    if (!QFileInfo::exists(userFile) && QFileInfo::exists(folderFile) && !QFile::copy(folderFile, userFile))
        m_settingsProblems << QStringLiteral("The settings in %1 could not be copied to %2; "
                                             "the program starts with default settings.")
                                  .arg(folderFile, userFile);
    return userFile;
}

void CVAppState::Load(const QString &moduleDir, const QString &programName)
{
    // ChooseSettingsFile reads m_strModuleDir and appends to the problem list, so the folder is
    // set and an earlier Load's problems are cleared before it runs.
    m_strModuleDir = WithSlash(moduleDir);
    m_settingsProblems.clear();
    m_strIniPath = ChooseSettingsFile(programName);
    vplatform::SetAppProfilePath(m_strIniPath.toStdString());

    const vplatform::Profile profile(m_strIniPath.toStdString());
    if (profile.State() == vplatform::Profile::FileState::Unreadable)
        m_settingsProblems << QStringLiteral("The settings file %1 cannot be read: the program starts with "
                                             "default settings and leaves the file as it is.")
                                  .arg(m_strIniPath);
    const std::string section = Section();
    for (const Setting &setting : kSettings) {
        switch (setting.kind) {
        case Setting::Int:
            this->*setting.intMember = HoldInRange(setting, profile.ReadInt(section, setting.key, setting.intDefault));
            break;
        case Setting::String:
            this->*setting.stringMember =
                QString::fromStdString(profile.ReadString(section, setting.key, setting.stringDefault));
            break;
        case Setting::Docking:
            // The file's 0 becomes 1 and any other number becomes 0, so the default 1 leaves
            // m_bBarsDocked at 0 until the frame toggles it. Save writes the member without
            // inverting it.
            this->*setting.intMember = profile.ReadInt(section, setting.key, setting.intDefault) == 0 ? 1 : 0;
            break;
        case Setting::UserName: {
            const std::string name = profile.ReadString(section, setting.key, setting.stringDefault);
            // A name of kNameSize bytes or more is not taken, and the local player keeps the name
            // it had. The count is in bytes, not characters.
            if (name.size() < CVPlayer::kNameSize)
                ChangeLocalPlayer([&name](CVPlayer &local) {
                    vplatform::CopyToField(local.m_szName, sizeof local.m_szName, name);
                });
            break;
        }
        case Setting::UserIcon: {
            const int icon = HoldInRange(setting, profile.ReadInt(section, setting.key, setting.intDefault));
            this->*setting.intMember = icon;
            ChangeLocalPlayer([icon](CVPlayer &local) { local.m_nFaceIcon = icon; });
            break;
        }
        }
    }

    // Tested after the loop because the flag is itself a row of the table. When it is off, the
    // sample colours stay as they were.
    if (m_bSaveColorTable) {
        for (int i = 0; i < kSampleColorCount; ++i) {
            // Drawn for each index even when the file has the colour, so the fallback for index 5
            // does not depend on which earlier keys exist.
            const COLORREF fallback = RandomColor();
            // A colour is 24 bits; whatever else a file holds is not.
            m_sampleColors[i] = static_cast<COLORREF>(
                                    profile.ReadInt(section, SampleColorKey(i), static_cast<int>(fallback))) &
                                0x00FFFFFFu;
        }
    }
}

bool CVAppState::Save()
{
    if (m_strIniPath.isEmpty())
        return true; // never loaded: there is no file to write to
    std::vector<vplatform::Profile::Entry> entries;
    for (const Setting &setting : kSettings) {
        std::string value;
        switch (setting.kind) {
        case Setting::Int:
        case Setting::Docking:
        case Setting::UserIcon:
            value = std::to_string(this->*setting.intMember);
            break;
        case Setting::String:
            value = (this->*setting.stringMember).toStdString();
            break;
        case Setting::UserName:
            value = LocalPlayerCopy().GetName();
            break;
        }
        entries.emplace_back(setting.key, std::move(value));
    }
    if (m_bSaveColorTable) {
        for (int i = 0; i < kSampleColorCount; ++i)
            entries.emplace_back(SampleColorKey(i), std::to_string(static_cast<int>(m_sampleColors[i])));
    }
    // One replacement of the file: an interrupted exit leaves the old
    // settings or the new ones, never a mixture.
    return vplatform::Profile(m_strIniPath.toStdString()).WriteStrings(Section(), entries);
}

QString CVAppState::PasswordPath() const
{
    return m_strIniPath.isEmpty() ? QString() : m_strIniPath + QStringLiteral(".password");
}

QString CVAppState::RememberedPassword() const
{
    if (m_strIniPath.isEmpty())
        return QString();
    const vplatform::Profile file(PasswordPath().toStdString(), vplatform::Profile::Access::OwnerOnly);
    return QString::fromStdString(file.ReadString(kPasswordSection, kPasswordKey, ""));
}

bool CVAppState::RememberPassword(const QString &password, bool remember)
{
    // The result tells whether the wanted state was reached. Before Load there is no path to write
    // to, so forgetting succeeds and keeping fails.
    if (m_strIniPath.isEmpty())
        return !remember;
    const QString path = PasswordPath();
    // An empty password is treated as forgetting, so no file is left holding an empty one. A file
    // that is already gone counts as success.
    if (!remember || password.isEmpty())
        return !QFileInfo::exists(path) || QFile::remove(path);
    vplatform::Profile file(path.toStdString(), vplatform::Profile::Access::OwnerOnly);
    return file.WriteString(kPasswordSection, kPasswordKey, password.toStdString());
}

bool CVAppState::AllowsDesktopControl(bool fromHost) const
{
    // fromHost matters only for kDesktopHostOnly. The default branch serves kDesktopEveryone; Load
    // has already held the setting to 0 to 2.
    switch (m_nDesktopControl) {
    case kDesktopHostOnly:
        return fromHost;
    case kDesktopNobody:
        return false;
    default:
        return true;
    }
}

// This is the default as the file would hold it: "Chat Docking State" gives 1, although Load turns
// that 1 into 0. A string setting gives 0.
int CVAppState::DefaultInt(std::string_view key)
{
    const Setting *setting = FindSetting(key);
    return setting != nullptr ? setting->intDefault : 0;
}

QString CVAppState::DefaultString(std::string_view key)
{
    const Setting *setting = FindSetting(key);
    return setting != nullptr && setting->stringDefault != nullptr ? QString::fromUtf8(setting->stringDefault)
                                                                   : QString();
}

BOOL CVAppState::LoadFaceIcons(const QString &folder)
{
    m_faceIcons.clear();
    // m_strFaceFolder is also the "FaceImage Folder" setting, so the folder resolved here is what
    // Save writes.
    m_strFaceFolder = WithSlash(folder.isEmpty() ? m_strModuleDir + "images/" : folder);

    int found = 0;
    for (const std::string &path : vplatform::ListFiles(m_strFaceFolder.toStdString(), ".ico")) {
        // Counts files, not pictures: a folder whose only file cannot be decoded still gives TRUE,
        // with an empty icon list.
        ++found;
        const QImage image = ReadIcon(QString::fromStdString(path));
        if (!image.isNull())
            m_faceIcons.append(QIcon(QPixmap::fromImage(image)));
    }

    if (found > 0) {
        const std::string name = LocalPlayerCopy().GetName();
        m_strStartupMessage = QString("Ms.%1\nWelcome to Vok third.").arg(QString::fromStdString(name));
    } else {
        m_strStartupMessage = "No face icon loaded";
    }
    return found > 0 ? TRUE : FALSE;
}

QIcon CVAppState::FaceIcon(int index) const
{
    // A player's icon number may be larger than the number of icons loaded here (the setting
    // allows up to 9999), so such an index gives an empty icon.
    if (index < 0 || index >= m_faceIcons.size())
        return QIcon();
    return m_faceIcons.at(index);
}

// The pointer must come from new and belong to nobody else: the unique_ptr deletes it when the
// record is replaced or removed.
void CVAppState::AddPlayer(CVPlayer *player)
{
    AddPlayer(std::unique_ptr<CVPlayer>(player));
}

void CVAppState::AddPlayer(std::unique_ptr<CVPlayer> player)
{
    if (!player)
        return;
    RosterLock lock = LockRoster();
    const DPID id = player->m_dpid;
    // operator[] creates an empty slot for an unknown id, which is the test for a new player. A
    // known id keeps its place in m_playerIds, and the assignment deletes its old record, so
    // pointers to that record become invalid.
    std::unique_ptr<CVPlayer> &slot = m_playerMap[id];
    if (!slot)
        m_playerIds.push_back(id);
    slot = std::move(player);
}

// The lock taken here ends with the call, so the caller must already hold LockRoster for the
// pointer to stay valid; the recursive mutex makes that double locking possible.
BOOL CVAppState::FindPlayer(DPID id, CVPlayer *&player)
{
    RosterLock lock = LockRoster();
    const auto it = m_playerMap.find(id);
    player = it == m_playerMap.end() ? nullptr : it->second.get();
    return player != nullptr ? TRUE : FALSE;
}

BOOL CVAppState::FindPlayer(DPID id, CVPlayer &copy) const
{
    RosterLock lock = LockRoster();
    const auto it = m_playerMap.find(id);
    if (it == m_playerMap.end())
        return FALSE;
    copy = *it->second;
    return TRUE;
}

BOOL CVAppState::UpdatePlayer(DPID id, const std::function<void(CVPlayer &)> &change)
{
    RosterLock lock = LockRoster();
    const auto it = m_playerMap.find(id);
    if (it == m_playerMap.end())
        return FALSE;
    // An empty change still reports whether the id exists. change must not remove this same id,
    // since that would destroy the record it is working on.
    if (change)
        change(*it->second);
    return TRUE;
}

void CVAppState::RemovePlayer(DPID id)
{
    RosterLock lock = LockRoster();
    if (m_playerMap.erase(id) == 0)
        return;
    m_playerIds.erase(std::remove(m_playerIds.begin(), m_playerIds.end(), id), m_playerIds.end());
}

void CVAppState::RemoveAllPlayers()
{
    RosterLock lock = LockRoster();
    m_playerMap.clear();
    m_playerIds.clear();
}

int CVAppState::ForEachPlayer(BOOL includeLocal, const std::function<void(CVPlayer *)> &callback)
{
    if (!callback)
        return 0;
    RosterLock lock = LockRoster();
    // Walk a snapshot of the ids: a callback may remove players (the lock is
    // recursive), and a removed player is then simply not visited.
    std::vector<DPID> ids;
    ids.reserve(m_playerMap.size());
    for (const auto &entry : m_playerMap)
        ids.push_back(entry.first);
    for (DPID id : ids) {
        // Looked up again for each id, because an iterator kept from before would dangle once a
        // callback removed that player. Players added during the walk are not visited.
        const auto it = m_playerMap.find(id);
        if (it != m_playerMap.end())
            callback(it->second.get());
    }
    if (includeLocal)
        callback(&g_localPlayer);
    // The size of the snapshot, not of the map afterwards: with 3 remote players the result is 4
    // even if a callback removed one.
    return static_cast<int>(ids.size()) + 1;
}

std::vector<DWORD> CVAppState::PlayerIds() const
{
    RosterLock lock = LockRoster();
    // The returned copy is made before the lock is released, so the caller may use it without the
    // lock.
    return m_playerIds;
}

int CVAppState::PlayerCount() const
{
    RosterLock lock = LockRoster();
    return static_cast<int>(m_playerMap.size());
}

CVPlayer CVAppState::LocalPlayerCopy() const
{
    RosterLock lock = LockRoster();
    return g_localPlayer;
}

void ChangeLocalPlayer(const std::function<void(CVPlayer &)> &change)
{
    if (!change)
        return;
    // The CVAppState constructor does not set g_pAppState, so it can be null here; there is then
    // no roster lock to take and the change runs directly.
    if (g_pAppState == nullptr) {
        change(g_localPlayer);
        return;
    }
    // Held through the call. The mutex is recursive, so a thread that already holds the roster may
    // call this.
    const auto lock = g_pAppState->LockRoster();
    change(g_localPlayer);
}
