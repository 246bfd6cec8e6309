// The participant record: name limit, copy rules, font helpers, wire image,
// and a received pen record applied to its sender.

#include "RecordCompare.h"
#include "WireTestUtil.h"

#include "protocol/DrawMessages.h"
#include "settings/AppState.h"

#include <gtest/gtest.h>

namespace
{

TEST(Player, NameOfFiftyBytesOrMoreIsNotTaken)
{
    EXPECT_EQ(CVPlayer(std::string(49, 'n'), 1).GetName(), std::string(49, 'n'));
    // A name that is too long is dropped whole rather than cut, and the record is still built with
    // its id, as the next check shows.
    EXPECT_EQ(CVPlayer(std::string(50, 'n'), 1).GetName(), "");
    EXPECT_EQ(CVPlayer(std::string(50, 'n'), 1).m_dpid, 1u);
}

TEST(Player, NewRecordDefaults)
{
    const CVPlayer player("Bo", 77);
    EXPECT_EQ(player.GetName(), "Bo");
    EXPECT_EQ(player.m_dpid, 77u);
    EXPECT_EQ(player.m_nFaceIcon, 0);
    EXPECT_EQ(player.m_bActive, TRUE);
    EXPECT_EQ(player.GetFontFace(), "FixedSys");
    EXPECT_EQ(player.m_nFontSize, 14);
    EXPECT_EQ(player.m_ptLast, QPoint(0, 0));
    ExpectSamePen(player.m_pen, CVPenData());
}

TEST(Player, CopyTakesEveryFieldAndClampsTheTool)
{
    // The sample differs from a new record, so a field that the copy missed would show up.
    CVPlayer source = SamplePlayer();
    CVPlayer copy(source);
    ExpectSamePlayer(copy, source);

    source.m_pen.m_tool.m_nValue = 2015; // outside its range
    CVPlayer assigned;
    // Assignment and the copy constructor are separate paths and both have to clamp: 2015 becomes
    // 2010 in each.
    assigned = source;
    EXPECT_EQ(assigned.m_pen.m_tool.GetValue(), 2010u);
    EXPECT_EQ(CVPlayer(source).m_pen.m_tool.GetValue(), 2010u);

    // Assigning a record to itself must not clear the name or the pen while copying.
    CVPlayer &self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.GetName(), "Ann");
    EXPECT_EQ(assigned.m_pen.m_tool.GetValue(), 2010u);
}

// Bytes after a terminator never travel with a copy.
TEST(Player, CopyStopsAtTheTerminator)
{
    CVPlayer source("Al", 1);
    // The name ends at index 2, so this byte lies behind the terminator, where GetName does not
    // look.
    source.m_szName[3] = 'X';
    CVPlayer copy;
    copy = source;
    EXPECT_EQ(copy.m_szName[3], 0);
    EXPECT_EQ(copy.GetName(), "Al");
}

TEST(Player, FontMessages)
{
    CVPlayer player;
    DPM_USERFONT font;
    ASSERT_TRUE(font.SetFont(std::string(31, 'g'), 22));
    player.ApplyFont(font);
    EXPECT_EQ(player.GetFontFace(), std::string(31, 'g'));
    // 31 bytes fill the field up to its last index, which has to hold the terminator.
    EXPECT_EQ(player.m_szFontFace[31], 0);
    EXPECT_EQ(player.m_nFontSize, 22);

    DPM_USERFONT filled;
    CVPlayer("x", 1).FillFontMessage(filled);
    EXPECT_EQ(filled.GetFace(), "FixedSys");
    // 14 is the player's size; the message's own default of 12 would mean that nothing was filled
    // in.
    EXPECT_EQ(filled.m_nSize, 14);
}

// A peer's record with unterminated texts and a tool outside its range.
TEST(Player, ReceivedRecordIsMadeSafe)
{
    // Adds up to 172 bytes, which with the 8-byte header is the full 180. The name fills all 50
    // bytes and the face all 32, leaving neither a terminator.
    Bytes record = Hex("00000000 01000000") + Text(std::string(47, 'a') + "\xE2\x82\xAC") +
                   Hex("0000 05000000") + Zeros(60) + Hex("01000000") + Text(std::string(32, 'f')) +
                   Hex("0c000000 00000000 00000000");
    // The pen: range 2000..2010, tool 2500.
    const std::size_t pen = 64;
    // Bounds and tool start 40 bytes into the pen, low byte first: 0x07d0 is 2000, 0x07da is 2010
    // and 0x09c4 is 2500.
    record[pen + 40] = 0xd0, record[pen + 41] = 0x07;
    record[pen + 44] = 0xda, record[pen + 45] = 0x07;
    record[pen + 48] = 0xc4, record[pen + 49] = 0x09;
    const auto join = Parse(Hex("00000000 02000000") + record);
    ASSERT_TRUE(join);
    const CVPlayer &player = dynamic_cast<DPM_PLAYERJOIN &>(*join).m_player;
    EXPECT_EQ(player.GetName(), std::string(47, 'a')); // the euro sign would end at byte 50
    EXPECT_EQ(player.GetFontFace(), std::string(31, 'f'));
    EXPECT_EQ(player.m_pen.m_tool.GetValue(), 2010u);
    EXPECT_EQ(player.m_dpid, 5u);
    EXPECT_EQ(player.m_nFontSize, 12);
}

} // namespace
