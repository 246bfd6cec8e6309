/*
 * Checks the settings file reader and writer: lookup rules, number parsing, the exact text left
 * after a write, and what happens when a file or name is unusable. Most tests put a file into a
 * temporary folder, go through a Profile on its path, and compare either the value read back or
 * the whole file text. Writing changes just the lines concerned, and a write that cannot be done
 * properly must return false and leave the file as it was.
 */
#include "TestSupport.h"

#include "platform/Profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <vector>

using vplatform::Profile;

namespace
{

// Holds the awkward cases in one text: a line before any section, blanks around "=", quotes, a
// section line without its bracket, and a second [main] that must not hide the first.
const char kSample[] = "; settings\n"
                       "stray line without equals\n"
                       "[Main]\n"
                       "Name = Alice \n"
                       "Count=12abc\n"
                       "Empty=\n"
                       "Quoted=\"  padded  \"\n"
                       "Single='x'\n"
                       "[unterminated\n"
                       "Hidden=yes\n"
                       "# a comment\n"
                       "\n"
                       "[Other]\n"
                       "Name=Bob\n"
                       "[main]\n"
                       "Name=SecondSection\n";

struct ReadCase {
    const char *section;
    const char *key;
    const char *expected;
};

TEST(Profile, ReadsWithWindowsRules)
{
    TempFolder dir;
    WriteText(dir.File("a.ini"), kSample);
    const Profile profile(dir.File("a.ini"));
    const ReadCase cases[] = {
        {"Main", "Name", "Alice"},        // blanks around the value go
        {"MAIN", "nAmE", "Alice"},        // case does not matter; the first [main] counts
        {"Main", "Empty", ""},            // present but empty is not the default
        {"Main", "Quoted", "  padded  "}, // one pair of quotes comes off
        {"Main", "Single", "x"},
        {"Main", "Hidden", "yes"}, // an unterminated "[" line is skipped, not a new section
        {"Main", "Missing", "<def>"},
        {"Other", "Name", "Bob"},
        {"Nowhere", "Name", "<def>"},
        {"Main", "stray line without equals", "<def>"},
    };
    for (const ReadCase &c : cases)
        EXPECT_EQ(profile.ReadString(c.section, c.key, "<def>"), c.expected) << c.section << "/" << c.key;

    EXPECT_EQ(profile.ReadInt("Main", "Count", 7), 12);
    EXPECT_EQ(profile.ReadInt("Main", "Name", 7), 0);  // "Alice" is no number
    EXPECT_EQ(profile.ReadInt("Main", "Empty", 7), 7); // empty reads as the default
    EXPECT_EQ(profile.ReadInt("Main", "Missing", -3), -3);
}

TEST(Profile, ParsesIntegersLikeTheSystemReader)
{
    // Digits are read up to the first other character, so "0x10" gives 0, and the default is used
    // for empty text but not for "abc". Large values keep their low 32 bits: 4294967295 is 2^32 -
    // 1 and becomes -1.
    const struct {
        const char *text;
        int expected;
    } cases[] = {
        {"42", 42},
        {"-42", -42},
        {"+5", 5},
        {"  17  ", 17},
        {"12abc", 12},
        {"abc", 0},
        {"-", 0},
        {"0x10", 0},
        {"", 99},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"4294967295", -1},
        {"4294967296", 0}, // wraps at 32 bits
        {"99999999999999999999", 1661992959},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vplatform::ParseProfileInt(c.text, 99), c.expected) << '"' << c.text << '"';
}

// One write and its outcome: the file text before, the entry written, the exact text expected
// afterwards and the value a later read must give.
struct WriteCase {
    const char *name;
    const char *before; // nullptr: no file yet
    const char *section;
    const char *key;
    const char *value;
    const char *after;
    const char *readBack; // nullptr: the value itself
};

TEST(Profile, WritesKeepEverythingElse)
{
    // A replaced line keeps the key as spelled in the file but loses its blanks, so " kEy = old "
    // becomes "kEy=new". A new key goes after the last non-blank line of its section, comments
    // included. Reading takes off one pair of quotes, so a value that has its own pair is written
    // with a second one. In "a\nb\r" both breaks become blanks, and the blank now at the end
    // forces quotes; this is why its readBack differs from the value.
    const WriteCase cases[] = {
        {"first write creates the file", nullptr, "S", "K", "v", "[S]\nK=v\n", nullptr},
        {"replace keeps key spelling and neighbours", "; c\n[s]\nA=1\n kEy = old \nB=2\n", "S", "KEY", "new",
         "; c\n[s]\nA=1\nkEy=new\nB=2\n", nullptr},
        {"new key goes after the section's last line", "[S]\nA=1\n; note\n\n[T]\nB=2\n", "S", "C", "3",
         "[S]\nA=1\n; note\nC=3\n\n[T]\nB=2\n", nullptr},
        {"new section at the end, one blank line before", "[S]\nA=1", "T", "B", "2", "[S]\nA=1\n\n[T]\nB=2\n",
         nullptr},
        {"malformed lines survive", "junk\n[S]\n=nokey\nA=1\n", "S", "A", "9", "junk\n[S]\n=nokey\nA=9\n",
         nullptr},
        {"values that would lose blanks are quoted", nullptr, "S", "K", " x ", "[S]\nK=\" x \"\n", nullptr},
        {"values in quotes keep them", nullptr, "S", "K", "\"q\"", "[S]\nK=\"\"q\"\"\n", nullptr},
        {"line breaks become blanks", nullptr, "S", "K", "a\nb\r", "[S]\nK=\"a b \"\n", "a b "},
        {"CRLF files stay CRLF", "[S]\r\nA=1\r\n", "S", "B", "2", "[S]\r\nA=1\r\nB=2\r\n", nullptr},
    };
    for (const WriteCase &c : cases) {
        TempFolder dir;
        const std::string path = dir.File("w.ini");
        if (c.before != nullptr)
            WriteText(path, c.before);
        Profile profile(path);
        EXPECT_TRUE(profile.WriteString(c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(ReadText(path), c.after) << c.name;
        EXPECT_EQ(profile.ReadString(c.section, c.key, "<def>"), c.readBack ? c.readBack : c.value) << c.name;
    }
}

TEST(Profile, RefusesNamesThatCannotBeStored)
{
    TempFolder dir;
    Profile profile(dir.File("n.ini"));
    // Such names could not be found again: "=" would end the key early, a line break would split
    // the line, and a leading ";" would turn the entry into a comment.
    EXPECT_FALSE(profile.WriteString("", "K", "v"));
    EXPECT_FALSE(profile.WriteString("S", "", "v"));
    EXPECT_FALSE(profile.WriteString("S", "a=b", "v"));
    EXPECT_FALSE(profile.WriteString("S\nT", "K", "v"));
    EXPECT_FALSE(profile.WriteString("S", ";K", "v"));
    EXPECT_FALSE(std::filesystem::exists(profile.Path()));
}

TEST(Profile, WritesSeveralKeysAtOnceInTheirOrder)
{
    TempFolder dir;
    const std::string path = dir.File("b.ini");
    WriteText(path, "[S]\nB=old\n");
    Profile profile(path);
    // The existing B is replaced where it stands, matched by "b", while C and A are new and are
    // added in the order given, not sorted.
    ASSERT_TRUE(profile.WriteStrings("S", {{"C", "3"}, {"b", "2"}, {"A", "1"}}));
    EXPECT_EQ(ReadText(path), "[S]\nB=2\nC=3\nA=1\n");
    // One name that cannot be stored spoils the whole batch: nothing is written.
    EXPECT_FALSE(profile.WriteStrings("S", {{"D", "4"}, {"E=F", "5"}}));
    EXPECT_EQ(ReadText(path), "[S]\nB=2\nC=3\nA=1\n");
}

TEST(Profile, IntegersAndBinaryRoundTrip)
{
    TempFolder dir;
    Profile profile(dir.File("r.ini"));
    for (int value : {0, 1, -1, 2147483647, -2147483647 - 1}) {
        ASSERT_TRUE(profile.WriteInt("S", "I", value));
        EXPECT_EQ(profile.ReadInt("S", "I", 5), value);
    }
    const std::vector<std::uint8_t> blob = {0x00, 0xFF, 0x10, 0xAB, 0x7F};
    ASSERT_TRUE(profile.WriteBinary("Vok Bars State", "State", blob));
    // Bytes are stored as two upper-case hex digits each, so five bytes give ten characters.
    EXPECT_EQ(profile.ReadString("Vok Bars State", "State", ""), "00FF10AB7F");
    EXPECT_EQ(profile.ReadBinary("Vok Bars State", "State"), blob);
    ASSERT_TRUE(profile.WriteBinary("S", "Empty", {}));
    // An empty blob that was stored reads back as an empty vector, unlike a missing key, which
    // gives no value.
    EXPECT_EQ(profile.ReadBinary("S", "Empty"), std::vector<std::uint8_t>());

    // An odd number of digits or a character outside the hex range must give no value at all, not
    // a partial blob.
    for (const char *bad : {"ABC", "0G", "zz"}) {
        ASSERT_TRUE(profile.WriteString("S", "Bad", bad));
        EXPECT_FALSE(profile.ReadBinary("S", "Bad").has_value()) << bad;
    }
    EXPECT_FALSE(profile.ReadBinary("S", "Missing").has_value());
}

TEST(Profile, ReplacesTheFileWholeAndLeavesNoTemporaryFiles)
{
    TempFolder dir;
    const std::string path = dir.File("t.ini");
    WriteText(path, "[S]\nA=1\n");
    struct stat before {
    };
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    Profile profile(path);
    ASSERT_TRUE(profile.WriteInt("S", "B", 2));
    struct stat after {
    };
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // Old and new file exist side by side until the rename, so their inode numbers must differ; an
    // equal number would mean the file had been rewritten in place, where a crash could leave it
    // half written.
    EXPECT_NE(before.st_ino, after.st_ino); // a new file took the old one's name
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.Path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST(Profile, NeverOverwritesAFileItCannotRead)
{
    TempFolder dir;
    const std::string path = dir.File("huge.ini");
    WriteText(path, "[S]\nA=1\n");
    // The text at the start is still valid, so it is the size that makes the read fail. A write
    // has to fail as well, because a file rebuilt from nothing would lose the old content.
    std::filesystem::resize_file(path, 17 * 1024 * 1024); // far beyond any settings file
    Profile profile(path);
    EXPECT_EQ(profile.ReadString("S", "A", "<def>"), "<def>");
    EXPECT_FALSE(profile.WriteInt("S", "B", 2));
    EXPECT_EQ(std::filesystem::file_size(path), 17u * 1024 * 1024);

    Profile inFolderThatIsMissing(dir.File("no/such/folder.ini"));
    EXPECT_FALSE(inFolderThatIsMissing.WriteInt("S", "A", 1));
}

TEST(Profile, AppProfileFollowsTheConfiguredPath)
{
    TempFolder dir;
    // The path is shared by the whole process, which is why it is set again at the end of the
    // test.
    vplatform::SetAppProfilePath(dir.File("app.ini"));
    vplatform::Profile profile = vplatform::AppProfile();
    EXPECT_EQ(profile.Path(), dir.File("app.ini"));
    ASSERT_TRUE(profile.WriteString("S", "K", "v"));
    // A fresh AppProfile() must see the value, so it went to the file and not just into the first
    // object.
    EXPECT_EQ(vplatform::AppProfile().ReadString("s", "k", ""), "v");
    vplatform::SetAppProfilePath("");
}

} // namespace
