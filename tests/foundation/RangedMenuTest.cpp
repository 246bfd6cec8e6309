/*
 * Checks a list of recent strings that is tied to a fixed range of command ids, here 5000 to 5019.
 * Add puts a string in front, so the first id always means the newest one; GetString goes from id
 * to string, and AppendToMenu with CommandId goes from string to menu action and back to the id.
 * Save and Load keep the list in a settings file under numbered keys, which run the other way
 * round from the ids.
 */
#include "TestSupport.h"

#include "controls/RangedMenu.h"
#include "platform/Profile.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

namespace
{

const QString kSection = "Palvane3 Global Settings";

// Collects the strings in id order, newest first. Ids without a string are skipped, and strings
// past id 5019 do not show up here.
QStringList Strings(const CRangedMenu &menu)
{
    QStringList strings;
    for (int id = 5000; id <= 5019; ++id) {
        QString s;
        if (menu.GetString(static_cast<std::uint16_t>(id), s))
            strings << s;
    }
    return strings;
}

TEST(RangedMenu, KeepsTheNewestUpToItsCapacity)
{
    CRangedMenu menu(5000, 5019);
    EXPECT_EQ(menu.Capacity(), 20);
    // One more than fits. Id 5000 + k then holds S(21 - k), so 5019 holds S2.
    for (int i = 1; i <= 21; ++i)
        menu.Add(QString("S%1").arg(i));
    EXPECT_EQ(menu.Count(), 20);
    QString s;
    ASSERT_TRUE(menu.GetString(5000, s));
    EXPECT_EQ(s, "S21");
    ASSERT_TRUE(menu.GetString(5019, s));
    EXPECT_EQ(s, "S2"); // S1 was dropped
    EXPECT_FALSE(menu.GetString(4999, s));
    EXPECT_FALSE(menu.GetString(5020, s));

    menu.Add("S21"); // no search for duplicates
    ASSERT_TRUE(menu.GetString(5001, s));
    EXPECT_EQ(s, "S21");
}

TEST(RangedMenu, GetStringPastTheListIsFalse)
{
    CRangedMenu menu(5000, 5019);
    for (int i = 0; i < 5; ++i)
        menu.Add(QString::number(i));
    // A failed lookup must leave the caller's string alone. With five strings the last valid id is
    // 5004, which holds the oldest.
    QString s = "unchanged";
    EXPECT_FALSE(menu.GetString(5019, s));
    EXPECT_FALSE(menu.GetString(5005, s));
    EXPECT_EQ(s, "unchanged");
    EXPECT_TRUE(menu.GetString(5004, s));
    EXPECT_EQ(s, "0");
}

TEST(RangedMenu, SavesNewestUnderTheHighestNumberAndLoadsInTheSameOrder)
{
    TempFolder dir;
    vplatform::Profile profile(dir.File("menu.ini"));
    CRangedMenu menu(5000, 5019);
    menu.Add("S1");
    menu.Add("S2");
    menu.Add("S3 with blanks ");
    menu.Save(profile, kSection);

    const std::string section = kSection.toStdString();
    EXPECT_EQ(profile.ReadInt(section, "Menu String Count", -1), 3);
    // The key number grows with age reversed: 0 is the oldest and count - 1 the newest, so Load
    // can add them from 0 upwards. The trailing blank survives because the profile puts such
    // values in quotes.
    EXPECT_EQ(profile.ReadString(section, "Menu Content 2", ""), "S3 with blanks ");
    EXPECT_EQ(profile.ReadString(section, "Menu Content 1", ""), "S2");
    EXPECT_EQ(profile.ReadString(section, "Menu Content 0", ""), "S1");

    CRangedMenu loaded(5000, 5019);
    loaded.Load(profile, kSection);
    EXPECT_EQ(Strings(loaded), QStringList({"S3 with blanks ", "S2", "S1"}));

    // A shorter list later leaves the old higher keys in the file, unread.
    CRangedMenu shorter(5000, 5019);
    // This save writes a count of 1 and key 0 only, so the count alone decides which keys are read
    // later.
    shorter.Add("only");
    shorter.Save(profile, kSection);
    EXPECT_EQ(profile.ReadString(section, "Menu Content 2", ""), "S3 with blanks ");
    CRangedMenu reloaded(5000, 5019);
    reloaded.Load(profile, kSection);
    EXPECT_EQ(Strings(reloaded), QStringList({"only"}));
}

TEST(RangedMenu, LoadSkipsEmptyStringsAndKeepsOverlongLists)
{
    TempFolder dir;
    std::string text = "[Palvane3 Global Settings]\nMenu String Count=25\n";
    for (int k = 0; k < 25; ++k)
        text += "Menu Content " + std::to_string(k) + "=" + (k == 10 ? "" : "T" + std::to_string(k)) + "\n";
    WriteText(dir.File("m.ini"), text);
    vplatform::Profile profile(dir.File("m.ini"));
    CRangedMenu menu(5000, 5019);
    menu.Load(profile, kSection);
    EXPECT_EQ(menu.Count(), 24); // the empty one is skipped, the capacity not enforced
    QString s;
    ASSERT_TRUE(menu.GetString(5000, s));
    EXPECT_EQ(s, "T24");

    // Adding to the longer list drops its oldest string only.
    menu.Add("new");
    EXPECT_EQ(menu.Count(), 24);
    ASSERT_TRUE(menu.GetString(5000, s));
    EXPECT_EQ(s, "new");
    // The list now runs new, T24 to T11, then T9 downwards, as T10 was empty. That is 1 + 14
    // strings before T9 at index 15, which puts T5 at index 19.
    ASSERT_TRUE(menu.GetString(5019, s));
    EXPECT_EQ(s, "T5"); // T0 went; T1 to T4 are still there past the last id
}

TEST(RangedMenu, AbsurdCountsNeitherStallNorGrow)
{
    TempFolder dir;
    vplatform::Profile profile(dir.File("m.ini"));
    // Loading starts from the count, so 2000000000 makes 1999999999 the newest key and finds x,
    // while 2147483647 finds y and is too far from x to reach it. Zero and negative counts load
    // nothing.
    const struct {
        const char *count;
        int loaded;
    } cases[] = {
        {"2000000000", 1}, {"2147483647", 1}, {"-2147483648", 0},
        {"2147483648", 0}, // wraps to the lowest int
        {"-1", 0},         {"0", 0},
        {"99999999999", 0}, // wraps to 1215752191: only the newest thousand keys are read
    };
    for (const auto &c : cases) {
        WriteText(dir.File("m.ini"), std::string("[Palvane3 Global Settings]\nMenu String Count=") + c.count +
                                         "\nMenu Content 1999999999=x\nMenu Content 2147483646=y\n");
        CRangedMenu menu(5000, 5019);
        menu.Load(profile, kSection);
        EXPECT_EQ(menu.Count(), c.loaded) << c.count;
    }
}

TEST(RangedMenu, UsesTheProgramsSettingsFile)
{
    TempFolder dir;
    // Save and Load without a profile use the program's settings file, so the path has to be set
    // before either is called.
    vplatform::SetAppProfilePath(dir.File("Vok3.ini"));
    CRangedMenu menu(5000, 5019);
    menu.Add("remembered");
    menu.Save(kSection);
    CRangedMenu loaded(5000, 5019);
    loaded.Load(kSection);
    EXPECT_EQ(Strings(loaded), QStringList({"remembered"}));
    vplatform::SetAppProfilePath("");
}

TEST(RangedMenu, AppendsOneActionPerStringWithItsCommandId)
{
    CRangedMenu menu(5000, 5019);
    menu.Add("old");
    menu.Add("A & B");
    QMenu popup;
    // A foreign action stands first in the menu; AppendToMenu must leave it in place and add its
    // own after it.
    QAction *other = popup.addAction("Other");
    menu.AppendToMenu(&popup);
    const QList<QAction *> actions = popup.actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[1]->text(), "A && B"); // shown as typed, not as a mnemonic
    EXPECT_EQ(CRangedMenu::CommandId(actions[1]), 5000);
    EXPECT_EQ(CRangedMenu::CommandId(actions[2]), 5001);
    EXPECT_EQ(CRangedMenu::CommandId(other), -1);
    EXPECT_EQ(CRangedMenu::CommandId(nullptr), -1);
    QString s;
    // The id leads back to the string as it was added, without the doubled "&" that the menu text
    // needs.
    ASSERT_TRUE(menu.GetString(static_cast<std::uint16_t>(CRangedMenu::CommandId(actions[1])), s));
    EXPECT_EQ(s, "A & B");
    menu.AppendToMenu(nullptr); // harmless
}

} // namespace
