// The message factory, the size rule, the type table and the receive queue.

#include "WireTestUtil.h"

#include "protocol/DrawMessages.h"

#include <gtest/gtest.h>

#include <thread>
#include <typeinfo>

namespace
{

// Wire size of every code that has a class; 0 for codes without one. What
// changes a canvas or a record is always delivered and goes through the
// host's order; the remote controls and pings may be lost.
struct TypeRow {
    // Held as an int, not a byte, so that -1 can be asked for as well as 255.
    int type;
    // Counts the 8-byte header, so a size of 8 means a message without payload. Zero also tells
    // the loops below to expect no object.
    UINT size;
    // Not implied by a size: row 9 has a class and a size of 16 but may not be sent.
    bool sendable;
    bool guaranteed;
    // Separate from guaranteed: row 10 is guaranteed but not ordered, while each ordered row is
    // guaranteed too.
    bool ordered;
};
// Rows cover 0 to 32 without a gap, then 255 and -1 for lookups far outside that run. A new
// message code needs its row changed here, because both table-driven tests below read it.
const TypeRow kTypes[] = {
    {0, 0, false, false, false},  {1, 8, true, true, true},     {2, 180, true, true, true},
    {3, 0, false, false, false},  {4, 16, true, true, true},    {5, 44, true, true, true},
    {6, 0, false, false, false},  {7, 0, false, false, false},  {8, 0, false, false, false},
    {9, 16, false, false, false}, {10, 12, true, true, false},  {11, 12, true, false, false},
    {12, 12, true, false, false}, {13, 12, true, false, false}, {14, 12, true, false, false},
    {15, 12, true, false, false}, {16, 0, false, false, false}, {17, 0, false, false, false},
    {18, 0, false, false, false}, {19, 72, true, true, true},   {20, 16, true, true, true},
    {21, 16, true, true, true},   {22, 16, true, true, true},   {23, 24, true, true, true},
    {24, 24, true, true, true},   {25, 24, true, true, true},   {26, 24, true, true, true},
    {27, 16, true, true, true},   {28, 68, true, true, true},   {29, 16, true, true, true},
    {30, 68, true, true, true},   {31, 16, true, true, true},   {32, 0, false, false, false},
    {255, 0, false, false, false}, {-1, 0, false, false, false},
};

TEST(TypeTable, SizesAndDelivery)
{
    for (const TypeRow &row : kTypes) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(DpmIsSendable(row.type), row.sendable);
        EXPECT_EQ(DpmIsGuaranteed(row.type), row.guaranteed);
        EXPECT_EQ(DpmIsOrdered(row.type), row.ordered);
        // Without a block the factory builds a default message and hands over a raw pointer, which
        // the unique_ptr takes ownership of.
        std::unique_ptr<DPM_MESSAGE> message(CVMessageQueue::CreateMessage(row.type));
        if (row.size == 0) {
            EXPECT_FALSE(message);
            continue;
        }
        // Fatal, because the next lines dereference the message.
        ASSERT_TRUE(message);
        EXPECT_EQ(message->m_nType, row.type);
        EXPECT_EQ(message->GetSize(), row.size);
    }
}

// A block must hold the header and its type's whole wire size; longer
// blocks are fine. Chat has no wire form and unassigned codes no class.
TEST(SizeRule, ShortBlocksAndCodesWithoutWireFormAreDropped)
{
    for (const TypeRow &row : kTypes) {
        SCOPED_TRACE(row.type);
        // One byte more than needed. A code without a class gets 8 + 1 = 9 bytes, so its header is
        // complete and only the type can be the reason for dropping it.
        Bytes block = Zeros(std::max<UINT>(row.size, 8) + 1);
        // The type sits at offset 4, low byte first, and the zeroed bytes after it complete the
        // number. The row for -1 becomes 255 here.
        block[4] = static_cast<std::uint8_t>(row.type);
        const bool hasWireForm = row.size != 0 && row.type != DPMT_CHAT;
        EXPECT_EQ(bool(Parse(block)), hasWireForm);
        if (!hasWireForm)
            continue;
        block.resize(row.size);
        EXPECT_TRUE(Parse(block));
        // The exact size passed just above and one byte less must fail: for type 2 that is 181 and
        // 180 accepted, 179 dropped. For a size of 8 this cuts into the header itself.
        block.resize(row.size - 1);
        EXPECT_FALSE(Parse(block));
    }
    // Every length below a full header is dropped, even with a valid type in place. Blocks of up
    // to 4 bytes have no type byte to fill, hence the check before writing it.
    for (std::size_t length = 0; length < 8; ++length) {
        Bytes block = Zeros(length);
        if (length > 4)
            block[4] = DPMT_MESSAGE;
        EXPECT_FALSE(Parse(block)) << length;
    }
    // The pointer is checked apart from the length, which alone would look sufficient.
    EXPECT_FALSE(CVMessageQueue::CreateFromBlock(nullptr, 100));
    Bytes freeLine = Zeros(40);
    freeLine[4] = DPMT_FREELINEA;
    EXPECT_TRUE(Parse(freeLine));
    freeLine.resize(15);
    EXPECT_FALSE(Parse(freeLine));
}

TEST(Factory, SharedClassesKeepTheCodeThatArrived)
{
    // 24 bytes is the largest wire size among the types in the loop; 21 and 22 need only 16 and
    // leave the rest unread.
    Bytes block = Zeros(24);
    for (int type : {21, 22, 23, 24, 25, 26}) {
        block[4] = static_cast<std::uint8_t>(type);
        std::unique_ptr<DPM_MESSAGE> message(CVMessageQueue::CreateMessage(type, block.data(), block.size()));
        ASSERT_TRUE(message);
        // A class that serves several codes cannot tell from its own type which one arrived, so
        // the code has to be carried in m_nType.
        EXPECT_EQ(message->m_nType, type);
    }
    block[4] = 22;
    // typeid on the dereferenced pointer gives the class actually built, not the DPM_MESSAGE base.
    // The temporary message may die afterwards, since type information lives as long as the
    // program.
    EXPECT_EQ(typeid(*Parse(block)), typeid(DPM_FREELINEB));
    block[4] = 24;
    EXPECT_EQ(typeid(*Parse(block)), typeid(DPM_RECT));
}

TEST(Factory, ChatIsBuiltOnlyWithoutBlock)
{
    Bytes block = Zeros(64);
    block[4] = DPMT_CHAT;
    // 64 bytes is well above the 16 listed for chat, so a short block cannot be the reason for the
    // null result.
    EXPECT_FALSE(CVMessageQueue::CreateMessage(DPMT_CHAT, block.data(), block.size()));
    std::unique_ptr<DPM_MESSAGE> message(CVMessageQueue::CreateMessage(DPMT_CHAT));
    // The pointer form of dynamic_cast gives null for a wrong class, which the assertion below
    // reports; the reference form used in other tests would throw.
    auto *chat = dynamic_cast<DPM_CHAT *>(message.get());
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->m_strText.empty());
    EXPECT_EQ(chat->m_idTarget, 0u);
}

TEST(Factory, DefaultsWithoutBlock)
{
    std::unique_ptr<DPM_MESSAGE> join(CVMessageQueue::CreateMessage(DPMT_PLAYERJOIN));
    // Refers into the message, so join has to stay alive while player is read.
    const CVPlayer &player = dynamic_cast<DPM_PLAYERJOIN &>(*join).m_player;
    EXPECT_EQ(player.GetName(), "");
    EXPECT_EQ(player.m_dpid, 0u);
    EXPECT_EQ(player.m_bActive, TRUE);
    EXPECT_EQ(player.GetFontFace(), "FixedSys");
    EXPECT_EQ(player.m_nFontSize, 14);

    std::unique_ptr<DPM_MESSAGE> state(CVMessageQueue::CreateMessage(DPMT_USERSTATECHANGED));
    EXPECT_EQ(dynamic_cast<DPM_USERSTATECHANGED &>(*state).m_bActive, TRUE);
    EXPECT_EQ(dynamic_cast<DPM_USERSTATECHANGED &>(*state).m_nFaceIcon, 0);

    std::unique_ptr<DPM_MESSAGE> font(CVMessageQueue::CreateMessage(DPMT_USERFONT));
    EXPECT_EQ(dynamic_cast<DPM_USERFONT &>(*font).GetFace(), "FixedSys");
    // The font message starts at size 12, whereas a new player record starts at 14; the two
    // defaults are separate.
    EXPECT_EQ(dynamic_cast<DPM_USERFONT &>(*font).m_nSize, 12);

    std::unique_ptr<DPM_MESSAGE> text(CVMessageQueue::CreateMessage(DPMT_STRING));
    EXPECT_EQ(dynamic_cast<DPM_STRING &>(*text).GetText(), "");
    EXPECT_EQ(dynamic_cast<DPM_STRING &>(*text).m_bSwap, FALSE);
}

TEST(Messages, ResetRestoresTheDefaultPayload)
{
    DPM_USERSTATECHANGED state;
    state.m_bActive = FALSE;
    state.m_nFaceIcon = 4;
    state.Reset();
    EXPECT_EQ(state.m_bActive, TRUE);
    EXPECT_EQ(state.m_nFaceIcon, 0);

    DPM_USERFONT font;
    font.SetFont("Arial", 30);
    font.Reset();
    EXPECT_EQ(font.GetFace(), "FixedSys");
    EXPECT_EQ(font.m_nSize, 12);

    DPM_CHAT chat;
    chat.m_strText = "hi";
    chat.m_idTarget = 9;
    chat.Reset();
    EXPECT_EQ(chat.m_strText, "");
    EXPECT_EQ(chat.m_idTarget, 0u);

    DPM_PING ping;
    ping.m_dpidOrigin = 5;
    ping.Reset();
    EXPECT_EQ(ping.m_dpidOrigin, 0u);

    DPM_RECT rect;
    // Sets the swap flag first, so that the Reset below has something to undo.
    rect.MarkSecondary();
    EXPECT_EQ(rect.m_bSwap, TRUE);
    rect.Reset();
    EXPECT_EQ(rect.m_bSwap, FALSE);
}

TEST(Messages, SetFontTakesAtMost31Bytes)
{
    DPM_USERFONT font;
    // The face field has 32 bytes including its terminator. A name of 32 is refused as a whole,
    // not cut, and the old face and size both stay.
    EXPECT_FALSE(font.SetFont(std::string(32, 'f'), 20));
    EXPECT_EQ(font.GetFace(), "FixedSys");
    EXPECT_EQ(font.m_nSize, 12);
    EXPECT_TRUE(font.SetFont(std::string(31, 'f'), 20));
    EXPECT_EQ(font.GetFace(), std::string(31, 'f'));
    EXPECT_EQ(font.m_nSize, 20);
}

// Texts a peer leaves unterminated are cut inside their field, and never
// inside a character.
TEST(Messages, UnterminatedTextsAreCutOnACharacterBoundary)
{
    const std::string full(52, 'x');
    const auto text = Parse(Hex("00000000 1c000000 00000000 0000 0000") + Text(full));
    // The 16 bytes before the text and the 52 of the text make the full 68. All 52 are filled, so
    // the last one gives way to the terminator and 51 remain.
    EXPECT_EQ(dynamic_cast<DPM_STRING &>(*text).GetText(), std::string(51, 'x'));

    // 50 bytes, then a two-byte character that would end at byte 52.
    const std::string split = std::string(50, 'y') + "\xC3\xA9";
    const auto cut = Parse(Hex("00000000 1e000000 00000000 0000 0000") + Text(split));
    // The two-byte character occupies bytes 50 and 51. Cutting at 51 would keep only its first
    // half, so the cut moves back to 50.
    EXPECT_EQ(dynamic_cast<DPM_SHOWMESSAGE &>(*cut).GetText(), std::string(50, 'y'));
    // The cut is made in the stored field, not just in GetText: both bytes of the split character
    // go out again as zeros.
    EXPECT_EQ(cut->Serialize(),
              Hex("00000000 1e000000 00000000 0000 0000") + Text(std::string(50, 'y')) + Zeros(2));

    const auto font = Parse(Hex("00000000 05000000") + Text(std::string(32, 'F')) + Hex("0e000000"));
    EXPECT_EQ(dynamic_cast<DPM_USERFONT &>(*font).GetFace(), std::string(31, 'F'));

    // Text after the terminator is not taken.
    const auto early =
        Parse(Hex("00000000 1c000000 00000000 0000 0000") + Text("ab") + Zeros(1) + Text("cd") + Zeros(47));
    EXPECT_EQ(dynamic_cast<DPM_STRING &>(*early).GetText(), "ab");
}

TEST(Messages, LongTextIsCutToFiftyOneBytes)
{
    DPM_STRING text;
    text.SetText(std::string(60, 'a'));
    EXPECT_EQ(text.GetText(), std::string(51, 'a'));
    // The text starts at offset 16, so its last byte is 16 + 51 = 67, the final byte of the
    // 68-byte message, and it must stay zero.
    EXPECT_EQ(text.Serialize()[16 + 51], 0);
}

} // namespace
