/*
 * Checks how CVAppState loads and saves its settings, remembers a password, numbers face icons and
 * keeps the roster of players, and how CPatternSet accepts bitmaps. The settings tests put an ini
 * file in a temporary folder, load it into a new CVAppState, and look both at the members and at
 * what Save writes back. Loading also reaches past the object: it fills g_localPlayer and sets the
 * application profile's path, so the fixtures reset these around each test. The file must
 * therefore be written, and the environment set, before Load is called. The roster tests need no
 * file and end with two threads working on one object.
 */
#include "TestSupport.h"

#include "canvas/CanvasSettings.h"
#include "platform/FileList.h"
#include "platform/PatternSet.h"
#include "platform/Profile.h"
#include "platform/Utf8.h"
#include "settings/AppState.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace
{

// Used for reading and writing through Profile. The tests that write a file as raw text spell the
// same header out by hand, so a change here has to be made there too.
const char kSection[] = "Palvane3 Global Settings";

// The keys in the order the settings file lists them.
const std::vector<std::string> kKeyOrder = {
    "FaceImage Folder",   "ViewPort CX Size",  "ViewPort CY Size",
    "Chat Docking State", "Last Connected IP", "User Name",
    "Tracker Font",       "Tracker Size",      "Tracker Use User Color",
    "Auto Hide Time",     "Title Prefix",      "DirectX Version Check",
    "Max Pen Size",       "Save Bar State",    "Save Color Table",
    "Last User Icon",     "Max Player Count",  "Update State Timer Limit",
    "Draw Limitter",      "Desktop Control",
};

// Takes the list by value, so kKeyOrder itself stays as it is. The sixteen colours are expected
// after the twenty plain keys, which makes 36 keys in a file saved with the colour table on.
std::vector<std::string> WithSampleColors(std::vector<std::string> keys)
{
    for (int i = 0; i < 16; ++i)
        keys.push_back("Sample Color " + std::to_string(i));
    return keys;
}

// The keys of a settings file in file order.
std::vector<std::string> KeysInFile(const std::string &path)
{
    std::vector<std::string> keys;
    std::istringstream in(ReadText(path));
    std::string line;
    while (std::getline(in, line)) {
        // Only the first "=" separates, so a value may contain more of them. Lines without one,
        // such as the section header or an empty line, are passed over.
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            keys.push_back(line.substr(0, eq));
    }
    return keys;
}

// Gives each test its own folder and an unnamed local player. Load and Ini share the default name
// "Vok3", so a file written to Ini() is the one that Load(state) reads.
class AppStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // g_localPlayer is a global that outlives the test. Without this a name or icon from an
        // earlier test could pass for one that Load had read.
        vplatform::CopyToField(g_localPlayer.m_szName, sizeof g_localPlayer.m_szName, "");
        g_localPlayer.m_nFaceIcon = 0;
    }
    // Load leaves the application profile pointing into this test's folder; the empty path keeps
    // the next test from starting with it.
    void TearDown() override { vplatform::SetAppProfilePath(""); }

    void Load(CVAppState &state, const std::string &name = "Vok3")
    {
        state.Load(QString::fromStdString(m_dir.Path()), QString::fromStdString(name));
    }
    std::string Ini(const std::string &name = "Vok3") const { return m_dir.File(name + ".ini"); }

    TempFolder m_dir;
};

TEST_F(AppStateTest, ConstructionSetsTheLocalPlayerPointer)
{
    // The numbers are still zero here, because defaults such as the 1600 wide canvas arrive with
    // Load and not with construction.
    CVAppState state;
    EXPECT_EQ(g_pLocalPlayer, &g_localPlayer);
    EXPECT_TRUE(state.m_bSessionOpen);
    EXPECT_EQ(state.m_nViewportCx, 0);
    EXPECT_EQ(state.m_sampleColors[5], 0u);
}

TEST_F(AppStateTest, FirstStartWithoutAFileTakesDefaultsAndSaveWritesEveryKeyInOrder)
{
    CVAppState state;
    Load(state);
    EXPECT_FALSE(std::filesystem::exists(Ini())); // reading creates nothing
    EXPECT_EQ(state.IniPath().toStdString(), Ini());
    EXPECT_EQ(state.m_strModuleDir.toStdString(), m_dir.Path());
    EXPECT_EQ(state.m_nViewportCx, 1600);
    EXPECT_EQ(state.m_nViewportCy, 1200);
    EXPECT_EQ(state.m_bBarsDocked, 0); // stored 1, loaded inverted for the frame's toggle
    EXPECT_EQ(state.m_strLastIp, "");
    EXPECT_EQ(g_localPlayer.GetName(), "Unknown");
    EXPECT_EQ(state.m_strTrackerFont, "Comic Sans MS");
    EXPECT_EQ(state.m_nTrackerSize, 12);
    EXPECT_EQ(state.m_bTrackerUserColor, 1);
    EXPECT_EQ(state.m_nAutoHideTime, 3);
    EXPECT_EQ(state.m_strTitlePrefix, "%vokTitle [%userName]");
    EXPECT_EQ(state.m_bCheckDirectX, 1);
    EXPECT_EQ(state.m_nMaxPenSize, 99);
    EXPECT_EQ(state.m_bSaveBarState, 0);
    EXPECT_EQ(state.m_bSaveColorTable, 1);
    EXPECT_EQ(state.m_nLastUserIcon, 0);
    EXPECT_EQ(state.m_nMaxPlayerCount, 10);
    EXPECT_EQ(state.m_nAwayMinutes, 5);
    EXPECT_EQ(state.m_nDrawLimiter, 5);
    EXPECT_EQ(state.m_nDesktopControl, kDesktopEveryone);
    std::set<COLORREF> colors;
    // A colour uses the low 24 bits, so the top byte has to be clear. The set drops repeats: at
    // least nine of the sixteen must differ, which leaves room for a few chance doubles.
    for (COLORREF c : state.m_sampleColors) {
        EXPECT_EQ(c & 0xFF000000u, 0u);
        colors.insert(c);
    }
    EXPECT_GT(colors.size(), 8u); // random, not one colour

    // The folder that LoadFaceIcons settles on goes back into m_strFaceFolder even when it holds
    // no icon. The call has to come before Save, or the file would not show the images/ path
    // checked below.
    EXPECT_FALSE(state.LoadFaceIcons(state.m_strFaceFolder)); // no images/ in the temp folder
    EXPECT_EQ(state.m_strFaceFolder.toStdString(), m_dir.Path() + "images/");
    EXPECT_EQ(state.m_strStartupMessage, "No face icon loaded");

    state.Save();
    EXPECT_EQ(KeysInFile(Ini()), WithSampleColors(kKeyOrder));
    const vplatform::Profile file(Ini());
    EXPECT_EQ(file.ReadString(kSection, "FaceImage Folder", ""), m_dir.Path() + "images/");
    EXPECT_EQ(file.ReadString(kSection, "User Name", ""), "Unknown");
    // The fallback -5 becomes 0xFFFFFFFB as a COLORREF, which no 24-bit colour can equal, so a
    // missing key cannot pass unnoticed.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(static_cast<COLORREF>(file.ReadInt(kSection, "Sample Color " + std::to_string(i), -5)),
                  state.m_sampleColors[i]);
}

TEST_F(AppStateTest, EveryKeyRoundTrips)
{
    {
        // Every value set below differs from what Load gives without a file, so a key lost on
        // saving or on loading shows up as its default. m_bSaveColorTable is the one left alone:
        // it has to stay on for the colours to be written.
        CVAppState state;
        Load(state);
        state.m_strFaceFolder = "/faces/";
        state.m_nViewportCx = 640;
        state.m_nViewportCy = 480;
        state.m_bBarsDocked = 1;
        state.m_strLastIp = "192.168.0.7";
        vplatform::CopyToField(g_localPlayer.m_szName, sizeof g_localPlayer.m_szName, "Hanako 花子");
        state.m_strTrackerFont = "DejaVu Sans";
        state.m_nTrackerSize = 30;
        state.m_bTrackerUserColor = 0;
        state.m_nAutoHideTime = 9;
        // The spaces at both ends belong to the value and have to survive the file.
        state.m_strTitlePrefix = " %userCount %ipAddress ";
        state.m_bCheckDirectX = 0;
        state.m_nMaxPenSize = 50;
        state.m_bSaveBarState = 1;
        state.m_nLastUserIcon = 11;
        state.m_nMaxPlayerCount = 100;
        state.m_nAwayMinutes = 0;
        state.m_nDrawLimiter = 999;
        state.m_nDesktopControl = kDesktopHostOnly;
        for (int i = 0; i < 16; ++i)
            state.m_sampleColors[i] = RGB(i, 255 - i, i * 16);
        state.Save();
    }
    EXPECT_EQ(KeysInFile(Ini()), WithSampleColors(kKeyOrder));

    // Empties the global name again, so that the one found after the second Load can only have
    // come from the file.
    vplatform::CopyToField(g_localPlayer.m_szName, sizeof g_localPlayer.m_szName, "");
    CVAppState state;
    Load(state);
    EXPECT_EQ(state.m_strFaceFolder, "/faces/");
    EXPECT_EQ(state.m_nViewportCx, 640);
    EXPECT_EQ(state.m_nViewportCy, 480);
    EXPECT_EQ(state.m_bBarsDocked, 0); // 1 stored, inverted on loading
    EXPECT_EQ(state.m_strLastIp, "192.168.0.7");
    EXPECT_EQ(g_localPlayer.GetName(), "Hanako 花子");
    EXPECT_EQ(state.m_strTrackerFont, "DejaVu Sans");
    EXPECT_EQ(state.m_nTrackerSize, 30);
    EXPECT_EQ(state.m_bTrackerUserColor, 0);
    EXPECT_EQ(state.m_nAutoHideTime, 9);
    EXPECT_EQ(state.m_strTitlePrefix, " %userCount %ipAddress ");
    EXPECT_EQ(state.m_bCheckDirectX, 0);
    EXPECT_EQ(state.m_nMaxPenSize, 50);
    EXPECT_EQ(state.m_bSaveBarState, 1);
    EXPECT_EQ(state.m_nLastUserIcon, 11);
    EXPECT_EQ(g_localPlayer.m_nFaceIcon, 11);
    EXPECT_EQ(state.m_nMaxPlayerCount, 100);
    EXPECT_EQ(state.m_nAwayMinutes, 0);
    EXPECT_EQ(state.m_nDrawLimiter, 999);
    EXPECT_EQ(state.m_nDesktopControl, kDesktopHostOnly);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(state.m_sampleColors[i], RGB(i, 255 - i, i * 16));
}

TEST_F(AppStateTest, APasswordIsKeptOnlyWhenAskedAndOnlyForTheUser)
{
    CVAppState state;
    Load(state);
    // The quotation marks and spaces are there on purpose: the password has to come back character
    // for character.
    const std::string secret = "Lantern Quay \"7\"";
    ASSERT_TRUE(state.RememberPassword(QString::fromStdString(secret), false));
    EXPECT_FALSE(std::filesystem::exists(state.PasswordPath().toStdString()));
    EXPECT_TRUE(state.RememberedPassword().isEmpty());

    ASSERT_TRUE(state.RememberPassword(QString::fromStdString(secret), true));
    const auto path = state.PasswordPath().toStdString();
    // Compares all permission bits for equality, so a single bit for the group or for others, or
    // an execute bit, fails the test just as a missing owner bit does.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Saving the settings and loading them into a second object shows two things: the password
    // comes back from its own file, and Save does not copy it into the ini file.
    state.Save();
    CVAppState again;
    Load(again);
    EXPECT_EQ(again.RememberedPassword().toStdString(), secret);
    // Never in the settings file, which others may read.
    std::string settings;
    {
        std::ifstream in(Ini());
        settings.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Looks for one plain word of the password rather than the whole, since quoting or escaping in
    // the ini file could hide the full text from the search.
    EXPECT_EQ(settings.find("Lantern"), std::string::npos);

    // Unticked, it is forgotten.
    ASSERT_TRUE(again.RememberPassword(QString::fromStdString(secret), false));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(again.RememberedPassword().isEmpty());
}

TEST_F(AppStateTest, NumbersAreHeldToTheirSafeRange)
{
    const struct {
        const char *key;
        const char *stored;
        // A pointer to member lets one loop check different fields. Out-of-range values go one of
        // two ways: most are moved to the nearest limit, as pen size -7 becomes 1 and 1000000
        // becomes 255, while canvas sizes and the desktop choice fall back to their default, so a
        // height of 40000 gives 1200 and not 32767.
        int CVAppState::*member;
        int loaded;
    } cases[] = {
        {"Draw Limitter", "2147483647", &CVAppState::m_nDrawLimiter, 999},
        {"Draw Limitter", "-2147483648", &CVAppState::m_nDrawLimiter, 0},
        {"Draw Limitter", "42", &CVAppState::m_nDrawLimiter, 42},
        {"Auto Hide Time", "2147483648", &CVAppState::m_nAutoHideTime, 0}, // wraps to the lowest int
        {"Auto Hide Time", "2147483", &CVAppState::m_nAutoHideTime, 3600},
        {"Update State Timer Limit", "99999999", &CVAppState::m_nAwayMinutes, 999},
        {"Update State Timer Limit", "-1", &CVAppState::m_nAwayMinutes, 0},
        {"Tracker Size", "0", &CVAppState::m_nTrackerSize, 1},
        {"Tracker Size", "100000", &CVAppState::m_nTrackerSize, 500},
        {"Max Pen Size", "-7", &CVAppState::m_nMaxPenSize, 1},
        {"Max Pen Size", "1000000", &CVAppState::m_nMaxPenSize, 255},
        {"Max Player Count", "0", &CVAppState::m_nMaxPlayerCount, 1},
        {"Max Player Count", "5000", &CVAppState::m_nMaxPlayerCount, 100},
        {"Last User Icon", "-3", &CVAppState::m_nLastUserIcon, 0},
        // A canvas size the wire cannot carry is the default size.
        {"ViewPort CX Size", "0", &CVAppState::m_nViewportCx, 1600},
        {"ViewPort CY Size", "40000", &CVAppState::m_nViewportCy, 1200},
        {"ViewPort CY Size", "32767", &CVAppState::m_nViewportCy, 32767},
        // An unknown choice of who may act on the desktop is the default.
        {"Desktop Control", "2", &CVAppState::m_nDesktopControl, kDesktopNobody},
        {"Desktop Control", "3", &CVAppState::m_nDesktopControl, kDesktopEveryone},
        {"Desktop Control", "-1", &CVAppState::m_nDesktopControl, kDesktopEveryone},
    };
    for (const auto &c : cases) {
        // The file holds just the key under test, so the rest of the settings take their defaults
        // and cannot disturb the result.
        WriteText(Ini(), std::string("[Palvane3 Global Settings]\n") + c.key + "=" + c.stored + "\n");
        CVAppState state;
        Load(state);
        EXPECT_EQ(state.*c.member, c.loaded) << c.key << "=" << c.stored;
    }
    // The icon number must be limited before it is handed to the local player, not only in the
    // state's own member. The colour -1 is 0xFFFFFFFF and loses its top byte; it is read at all
    // because the colour table is on by default.
    WriteText(Ini(), "[Palvane3 Global Settings]\nLast User Icon=-3\nSample Color 2=-1\n");
    CVAppState state;
    Load(state);
    EXPECT_EQ(g_localPlayer.m_nFaceIcon, 0);
    EXPECT_EQ(state.m_sampleColors[2], 0x00FFFFFFu); // a colour is 24 bits
}

TEST_F(AppStateTest, CanvasDefaultsAreTheSettingsFileDefaults)
{
    CVAppState state;
    Load(state); // no file: every default
    // With no global state to ask, Current() must answer from its own defaults, and those are what
    // this test compares. The same numbers thus live in two places: changing one, say the 1600
    // width, means changing the other.
    ASSERT_EQ(g_pAppState, nullptr);
    const CanvasSettings defaults = CanvasSettings::Current();
    EXPECT_EQ(defaults.canvasCx, state.m_nViewportCx);
    EXPECT_EQ(defaults.canvasCy, state.m_nViewportCy);
    EXPECT_EQ(defaults.drawLimiter, state.m_nDrawLimiter);
    EXPECT_EQ(defaults.trackerFont, state.m_strTrackerFont);
    EXPECT_EQ(defaults.trackerSize, state.m_nTrackerSize);
    EXPECT_EQ(defaults.autoHideSecs, state.m_nAutoHideTime);
    EXPECT_EQ(defaults.trackerUserColor, state.m_bTrackerUserColor != 0);
}

// The user's settings folder, pointed at a temporary folder for the test.
class UserFolderTest : public AppStateTest
{
protected:
    void SetUp() override
    {
        AppStateTest::SetUp();
        // An unset variable reads as empty here and is put back as empty, which the XDG rules
        // treat the same as unset. The new value has to be in place before a test calls Load.
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_home.Path() + "config"));
    }
    void TearDown() override
    {
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
        AppStateTest::TearDown();
    }
    std::string UserIni() const { return m_home.Path() + "config/palvane/Vok3.ini"; }

    TempFolder m_home;
    QByteArray m_oldConfig;
};

TEST_F(UserFolderTest, ProgramFolderThatCannotBeWrittenSendsTheSettingsToTheUsersFolder)
{
    WriteText(Ini(), "[Palvane3 Global Settings]\nDraw Limitter=17\nMenu String Count=0\n");
    const std::string installed = ReadText(Ini());
    CVAppState state;
    // Taking write permission off the folder would not stop a test run as root, so the check
    // itself is replaced: it refuses the program folder and asks the real one about others. It
    // must be set before Load, which decides there where the settings go.
    state.m_folderWritable = [this](const QString &folder) {
        return folder.toStdString() != m_dir.Path() && CVAppState::FolderWritable(folder);
    };
    Load(state);
    EXPECT_EQ(state.IniPath().toStdString(), UserIni());
    EXPECT_EQ(vplatform::AppProfile().Path(), UserIni()); // bars and menu strings follow
    EXPECT_EQ(state.m_nDrawLimiter, 17) << "the program folder's file is the starting point";
    EXPECT_TRUE(state.SettingsProblems().isEmpty());
    state.m_nDrawLimiter = 23;
    EXPECT_TRUE(state.Save());
    EXPECT_EQ(vplatform::Profile(UserIni()).ReadInt(kSection, "Draw Limitter", -1), 23);
    // The program folder's file served as a source only and has to be unchanged to the byte.
    EXPECT_EQ(ReadText(Ini()), installed);

    // The next start reads the user's own file, not the program folder's again.
    CVAppState again;
    // The replaced check belongs to one object. Without this copy the second state would find the
    // program folder writable and load 17 from it instead of the user's 23.
    again.m_folderWritable = state.m_folderWritable;
    Load(again);
    EXPECT_EQ(again.m_nDrawLimiter, 23);
}

TEST_F(UserFolderTest, NoFolderToWriteToIsReportedAndTheSaveFails)
{
    // Folders below a plain file cannot be made by anyone, not even root.
    WriteText(m_home.File("plain"), "");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_home.File("plain")));
    CVAppState state;
    // Both candidates now lie below the plain file: the program folder given here and the user's
    // folder from XDG_CONFIG_HOME. The fixture's Load is not used because it would pass m_dir,
    // which can be written.
    state.Load(QString::fromStdString(m_home.File("plain/program/")), "Vok3");
    ASSERT_EQ(state.SettingsProblems().size(), 1);
    EXPECT_TRUE(state.SettingsProblems().front().contains("cannot be saved")) << state.SettingsProblems().front().toStdString();
    EXPECT_TRUE(state.SettingsProblems().front().contains(QString::fromStdString(m_home.File("plain/palvane/"))));
    // Having nowhere to save does not stop the program from starting: the defaults are loaded all
    // the same.
    EXPECT_EQ(state.m_nDrawLimiter, 5);
    EXPECT_FALSE(state.Save());
}

TEST_F(AppStateTest, UnreadableSettingsFileIsReportedAndKept)
{
    // A folder where the file should be: it exists but cannot be read.
    std::filesystem::create_directory(Ini());
    CVAppState state;
    Load(state);
    ASSERT_EQ(state.SettingsProblems().size(), 1);
    EXPECT_TRUE(state.SettingsProblems().front().contains(QString::fromStdString(Ini())));
    EXPECT_EQ(state.m_nDrawLimiter, 5);
    // A file that could not be read must not be replaced by defaults, so Save reports failure and
    // the entry stays what it was.
    EXPECT_FALSE(state.Save());
    EXPECT_TRUE(std::filesystem::is_directory(Ini()));
}

TEST_F(AppStateTest, ChatDockingStateIsInvertedOnLoadingOnly)
{
    // The value goes 0 in the file, 1 after loading, 0 after the toggle and 0 when saved. Save
    // writes the member as it stands, so without the toggle each start would turn the stored
    // setting over.
    WriteText(Ini(), "[Palvane3 Global Settings]\nChat Docking State=0\n");
    CVAppState state;
    Load(state);
    EXPECT_EQ(state.m_bBarsDocked, 1);
    state.m_bBarsDocked = !state.m_bBarsDocked; // the frame's toggle at start: bars float
    state.Save();
    EXPECT_EQ(vplatform::Profile(Ini()).ReadInt(kSection, "Chat Docking State", -1), 0);
}

TEST_F(AppStateTest, SaveColorTableOffLeavesColorsBlackAndTheirKeysAlone)
{
    WriteText(Ini(), "; mine\n[Palvane3 Global Settings]\nSave Color Table=0\nSample Color 3=12345\n");
    CVAppState state;
    Load(state);
    EXPECT_EQ(state.m_bSaveColorTable, 0);
    for (COLORREF c : state.m_sampleColors)
        EXPECT_EQ(c, 0u);
    state.m_sampleColors[3] = 777;
    state.Save();
    // One Profile object is read before and after the second Save and must show the new value, so
    // reads may not come from an old copy. The fallback -1 tells a key that is absent from a
    // colour that is black, stored as 0.
    const vplatform::Profile file(Ini());
    EXPECT_EQ(file.ReadInt(kSection, "Sample Color 3", -1), 12345);
    EXPECT_EQ(file.ReadInt(kSection, "Sample Color 4", -1), -1);
    EXPECT_EQ(ReadText(Ini()).rfind("; mine\n", 0), 0u); // the user's comment stays first

    state.m_bSaveColorTable = 1; // switched on during the run: the colours as they are now
    state.Save();
    EXPECT_EQ(file.ReadInt(kSection, "Sample Color 3", -1), 777);
    EXPECT_EQ(file.ReadInt(kSection, "Sample Color 4", -1), 0);
}

TEST_F(AppStateTest, UserNameOfFiftyBytesOrMoreIsIgnored)
{
    // The limit counts UTF-8 bytes, and each of these kanji takes three: 16 + 11 + 4 * 3 = 39
    // passes, while 18 * 3 = 54 is refused although it has only 18 characters. A name that is too
    // long is dropped whole, not cut.
    const struct {
        std::string stored;
        std::string expected;
    } cases[] = {
        {std::string(49, 'n'), std::string(49, 'n')},
        {std::string(50, 'n'), ""},
        {std::string(16, 'x') + std::string(11, 'a') + "漢字漢字",
         std::string(16, 'x') + std::string(11, 'a') + "漢字漢字"}, // 39 bytes
        {"漢字漢字漢字漢字漢字漢字漢字漢字漢字", ""},               // 18 characters, 54 bytes
    };
    for (const auto &c : cases) {
        // Called by hand to clear the name between rows; otherwise the 49 letters of the first row
        // could still stand in the global when the second row's name is refused.
        SetUp();
        vplatform::Profile(Ini()).WriteString(kSection, "User Name", c.stored);
        CVAppState state;
        Load(state);
        EXPECT_EQ(g_localPlayer.GetName(), c.expected) << c.stored;
        state.Save();
        // The fallback "?" shows that the key was written with an empty value and is not merely
        // absent.
        EXPECT_EQ(vplatform::Profile(Ini()).ReadString(kSection, "User Name", "?"), c.expected);
    }
}

TEST_F(AppStateTest, TheProgramNameNamesTheFile)
{
    vplatform::Profile(Ini("Other")).WriteInt(kSection, "Max Pen Size", 42);
    CVAppState state;
    Load(state, "Other");
    EXPECT_EQ(state.m_nMaxPenSize, 42);
    EXPECT_EQ(vplatform::AppProfile().Path(), Ini("Other")); // the bar state and menu strings go there too

    CVAppState fromProgram;
    // Without arguments the folder and the file name come from the running program, here the test
    // binary itself.
    fromProgram.Load();
    EXPECT_EQ(fromProgram.IniPath().toStdString(),
              std::string(PALVANE_PROGRAM_DIR) + "/tests/test_foundation.ini");
}

// --- face icons and patterns

std::string DataFile(const std::string &relative)
{
    return std::string(PALVANE_SOURCE_DIR) + "/data/" + relative;
}

// Brings the pixels into one fixed format, since both the image comparison and the raw bytes would
// otherwise depend on the format the pixmap happens to use.
QImage IconPixels(const QIcon &icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST_F(AppStateTest, FaceIconsAreNumberedInNameOrder)
{
    std::filesystem::create_directory(m_dir.File("faces"));
    const std::string faces = m_dir.File("faces/");
    // Written in an order unlike the names'; one file is no icon at all.
    std::filesystem::copy_file(DataFile("images/03-sleepy.ico"), faces + "b.ico");
    std::filesystem::copy_file(DataFile("images/01-sunny.ico"), faces + "c.ico");
    WriteText(faces + "a-broken.ico", "not an icon");
    std::filesystem::copy_file(DataFile("images/02-grin.ico"), faces + "a.ico");
    WriteText(faces + "readme.txt", "");

    // The name has to be set before the icons are loaded, because the welcome message is made
    // during that call.
    vplatform::CopyToField(g_localPlayer.m_szName, sizeof g_localPlayer.m_szName, "Yuki");
    CVAppState state;
    EXPECT_TRUE(state.LoadFaceIcons(QString::fromStdString(faces)));
    ASSERT_EQ(state.FaceIconCount(), 3); // the broken file was counted but takes no index
    // The order follows the copied names, not the originals: a.ico holds 02-grin, b.ico 03-sleepy
    // and c.ico 01-sunny. The broken file sorts among them but leaves no gap in the numbers.
    const QString names[] = {"02-grin", "03-sleepy", "01-sunny"};
    for (int i = 0; i < 3; ++i) {
        const QImage expected = QImage(QString::fromStdString(DataFile("images/")) + names[i] + ".ico")
                                    .convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(IconPixels(state.FaceIcon(i)), expected) << i;
    }
    EXPECT_TRUE(state.FaceIcon(3).isNull());
    EXPECT_TRUE(state.FaceIcon(-1).isNull());
    EXPECT_EQ(state.m_strStartupMessage, "Ms.Yuki\nWelcome to Vok third.");

    // A folder given without its trailing "/" is still a folder.
    CVAppState again;
    EXPECT_TRUE(again.LoadFaceIcons(QString::fromStdString(m_dir.File("faces"))));
    EXPECT_EQ(again.m_strFaceFolder.toStdString(), faces);
}

TEST_F(AppStateTest, ShippedFaceIconsAllLoad)
{
    CVAppState state;
    // Load is not called, so the module folder is set by hand; an empty argument then means the
    // images/ folder below it.
    state.m_strModuleDir = QString::fromStdString(DataFile(""));
    EXPECT_TRUE(state.LoadFaceIcons(""));
    EXPECT_GE(state.FaceIconCount(), 12);
    std::set<QByteArray> distinct;
    for (int i = 0; i < state.FaceIconCount(); ++i) {
        const QImage image = IconPixels(state.FaceIcon(i));
        EXPECT_EQ(image.size(), QSize(16, 16));
        // Copies the 16 * 16 * 4 = 1024 bytes, as the image is gone after this turn. If two icons
        // had the same pixels, the set would end up smaller than the icon count.
        distinct.insert(QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes()));
    }
    EXPECT_EQ(static_cast<int>(distinct.size()), state.FaceIconCount());
}

TEST_F(AppStateTest, PatternsMustBeSixteenBySixteen)
{
    CPatternSet state;
    const CDib *first = state.Add(QString::fromStdString(BitmapFixture("pattern-16x16.bmp")));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(state.Add(QString::fromStdString(BitmapFixture("pattern-16x15.bmp"))), nullptr);
    EXPECT_EQ(state.Add(QString::fromStdString(BitmapFixture("bpp8.bmp"))), nullptr); // 13 x 7
    EXPECT_EQ(state.Add(QString::fromStdString(BitmapFixture("bad-truncated.bmp"))), nullptr);
    const CDib *second = state.Add(QString::fromStdString(DataFile("patterns/06-plaid.bmp")));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(state.Count(), 2); // the refused files took no index
    // The pointer from the first Add must still be good after later ones, so the set may not keep
    // its bitmaps where growing would move them.
    EXPECT_EQ(state.Get(0), first);
    EXPECT_EQ(state.Get(1), second);
    EXPECT_EQ(state.Get(2), nullptr);
    EXPECT_EQ(state.Get(-1), nullptr);
}

TEST_F(AppStateTest, ShippedPatternsAllLoadAtMixedDepths)
{
    CPatternSet state;
    std::set<int> depths;
    const auto files = vplatform::ListFiles(DataFile("patterns"), ".bmp");
    EXPECT_GE(files.size(), 6u);
    for (const std::string &path : files) {
        const CDib *dib = state.Add(QString::fromStdString(path));
        ASSERT_NE(dib, nullptr) << path;
        depths.insert(dib->m_pbmi->bmiHeader.biBitCount);
    }
    // The sets must be equal, so the shipped patterns have to cover all four depths and no other;
    // removing the last one of a depth fails here.
    EXPECT_EQ(depths, std::set<int>({1, 4, 8, 24}));
}

// --- roster

CVPlayer *NewPlayer(DPID id, const char *name = "p")
{
    // The caller gives the record up to AddPlayer and does not delete it; the roster lets go of it
    // on removal or replacement.
    return new CVPlayer(name, id);
}

TEST_F(AppStateTest, RosterKeepsIdsInOrderOfAdding)
{
    CVAppState state;
    state.AddPlayer(NewPlayer(7));
    state.AddPlayer(NewPlayer(3));
    state.AddPlayer(NewPlayer(9));
    state.RemovePlayer(3);
    EXPECT_EQ(state.PlayerIds(), std::vector<DWORD>({7, 9}));
    state.RemovePlayer(42); // unknown: nothing changes
    EXPECT_EQ(state.PlayerIds(), std::vector<DWORD>({7, 9}));

    // Starts from a pointer that is neither null nor valid, so the test sees whether a failed
    // search really resets it.
    CVPlayer *found = reinterpret_cast<CVPlayer *>(1);
    EXPECT_FALSE(state.FindPlayer(3, found));
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(state.FindPlayer(9, found));
    EXPECT_EQ(found->m_dpid, 9u);

    // Adding a known id again replaces the record; the id stays listed once.
    state.AddPlayer(NewPlayer(7, "newer"));
    EXPECT_EQ(state.PlayerIds(), std::vector<DWORD>({7, 9}));
    CVPlayer copy;
    EXPECT_TRUE(state.FindPlayer(7, copy));
    EXPECT_EQ(copy.GetName(), "newer");
    EXPECT_TRUE(state.UpdatePlayer(7, [](CVPlayer &p) { p.m_bActive = FALSE; }));
    EXPECT_FALSE(state.UpdatePlayer(8, [](CVPlayer &) {}));
    // The earlier copy is separate from the roster and does not follow the update, so it has to be
    // fetched again.
    EXPECT_TRUE(state.FindPlayer(7, copy));
    EXPECT_EQ(copy.m_bActive, FALSE);

    state.AddPlayer(static_cast<CVPlayer *>(nullptr));
    EXPECT_EQ(state.PlayerCount(), 2);
    state.RemoveAllPlayers();
    EXPECT_EQ(state.PlayerCount(), 0);
    EXPECT_TRUE(state.PlayerIds().empty());
}

TEST_F(AppStateTest, ForEachPlayerCountsTheMapPlusOne)
{
    CVAppState state;
    std::vector<CVPlayer *> seen;
    const auto record = [&](CVPlayer *p) { seen.push_back(p); };

    // The result is the number of players in the map plus one for the local player, whether or not
    // that one is visited: an empty roster gives 1 for TRUE and FALSE alike, two players give 3.
    // Without a callback it is 0. The local player, when asked for, comes last.
    EXPECT_EQ(state.ForEachPlayer(TRUE, record), 1);
    EXPECT_EQ(seen, std::vector<CVPlayer *>({&g_localPlayer}));
    seen.clear();
    EXPECT_EQ(state.ForEachPlayer(FALSE, record), 1);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(state.ForEachPlayer(TRUE, nullptr), 0);

    state.AddPlayer(NewPlayer(5));
    state.AddPlayer(NewPlayer(2));
    EXPECT_EQ(state.ForEachPlayer(FALSE, record), 3);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]->m_dpid, 2u); // map order, not the order of joining
    EXPECT_EQ(seen[1]->m_dpid, 5u);
    seen.clear();
    EXPECT_EQ(state.ForEachPlayer(TRUE, record), 3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back(), &g_localPlayer);

    // A callback may look players up and even remove them.
    int visited = 0;
    EXPECT_EQ(state.ForEachPlayer(FALSE,
                                  [&](CVPlayer *p) {
                                      ++visited;
                                      CVPlayer *again = nullptr;
                                      EXPECT_TRUE(state.FindPlayer(p->m_dpid, again));
                                      // Player 2 is visited first and removes 5, so the walk must
                                      // notice that 5 is gone and not call back with it. One visit
                                      // is made, yet the result is still 3, the count from before
                                      // the removal.
                                      state.RemovePlayer(p->m_dpid == 2 ? 5 : 2);
                                  }),
              3);
    EXPECT_EQ(visited, 1);
    EXPECT_EQ(state.PlayerCount(), 1);
}

// The engine's worker adds and clears players while the user-interface
// thread walks and copies them. Run under ThreadSanitizer to see races.
TEST_F(AppStateTest, RosterSurvivesTwoThreadsAtOnce)
{
    CVAppState state;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int round = 0; round < 3000; ++round) {
            // Ids run from 1 to 17 and come round again, so most additions replace a record that
            // the other thread may be using. When id is 1, id - 1 is 0, which was never added, and
            // the removal does nothing.
            const DPID id = 1 + static_cast<DPID>(round % 17);
            state.AddPlayer(NewPlayer(id, "worker"));
            if (round % 5 == 0)
                state.RemovePlayer(id - 1);
            if (round % 97 == 0)
                state.RemoveAllPlayers();
            CVPlayer local = state.LocalPlayerCopy();
            EXPECT_EQ(local.m_dpid, 0u);
        }
        done = true;
    });
    int walks = 0;
    // Goes on until the worker has finished, and for at least 100 walks should the worker be done
    // early.
    while (!done || walks < 100) {
        ++walks;
        state.ForEachPlayer(TRUE, [](CVPlayer *p) { p->m_bActive = !p->m_bActive; });
        CVPlayer copy;
        // Uses the form that fills a copy: a pointer into the roster could lose its record to the
        // worker before the name is read.
        if (state.FindPlayer(1 + static_cast<DPID>(walks % 17), copy)) {
            EXPECT_EQ(copy.GetName(), "worker");
        }
        {
            // Holds the roster across both calls, as the worker could otherwise add or remove a
            // player between them and the numbers would differ. The calls inside must still get
            // through on the thread that holds the lock.
            CVAppState::RosterLock lock = state.LockRoster();
            EXPECT_EQ(static_cast<int>(state.PlayerIds().size()), state.PlayerCount());
        }
        if (walks > 1000000)
            break; // the worker is stuck: fail below rather than hang
    }
    worker.join();
    EXPECT_TRUE(done.load());
    // The worker has ended, so the list stands still. Each id was added many times over, and
    // insert reports false for a second sighting, which would mean that replacing a record had
    // listed its id again.
    std::set<DWORD> ids;
    for (DWORD id : state.PlayerIds())
        EXPECT_TRUE(ids.insert(id).second) << "id listed twice: " << id;
}

} // namespace
