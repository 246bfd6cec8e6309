// The picture messages: each kind reads back what was written, and a block
// cut short, lengthened, of another version or with a field out of range
// is refused.

#include "catchup/PictureWire.h"
#include "protocol/MessageQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

// Builds a valid header whose records differ by index, so a reader that mixes up records is
// noticed: record 2 gets id 102, name "drawer2" and pen colour 0x123456 + 2 = 0x123458. The tests
// below rely on these values, so change them together.
catchup::Header SampleHeader(std::size_t records)
{
    catchup::Header h;
    h.transfer = 7;
    h.width = 1600;
    h.height = 1200;
    for (std::size_t i = 0; i < records; ++i) {
        // The id goes into the player here and into its record below, and the round trip checks
        // both.
        CVPlayer p("drawer" + std::to_string(i), 100 + static_cast<DPID>(i));
        p.m_pen.lopnColor = 0x123456 + static_cast<COLORREF>(i);
        p.m_pen.lopnWidth.x = 3;
        // A negative x, left of the canvas, shows that the coordinate's sign survives; 1199 is the
        // last row of a canvas 1200 high.
        p.m_ptLast = QPoint(-5, 1199);
        h.records.push_back(catchup::Record{100 + static_cast<DPID>(i), p});
    }
    return h;
}

catchup::Piece SamplePiece(std::uint32_t length)
{
    // Index 1 of count 2 is the last valid one, since indexes start at 0; the damaged blocks turn
    // it into 2 to step just past the end.
    catchup::Piece p{3, 1, 2, std::vector<std::uint8_t>(length)};
    // The values wrap at 256 (i = 37 gives 259, stored as 3). As 7 is odd, they repeat only after
    // 256 bytes, so shifted or lost bytes show up in the comparison.
    for (std::uint32_t i = 0; i < length; ++i)
        p.bytes[i] = static_cast<std::uint8_t>(i * 7);
    return p;
}

} // namespace

TEST(PictureWire, EveryKindReadsBackWhatWasWritten)
{
    const catchup::Header header = SampleHeader(3);
    // Both written blocks are temporaries that die at the end of this statement, so the checks
    // below also need a result that doesn't point into them.
    const auto h = catchup::ReadHeader(catchup::Write(header).data(), catchup::Write(header).size());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->transfer, 7u);
    EXPECT_EQ(h->width, 1600);
    EXPECT_EQ(h->height, 1200);
    // Stops the test on a wrong count, because the lines below index records[2].
    ASSERT_EQ(h->records.size(), 3u);
    EXPECT_EQ(h->records[2].id, 102u);
    EXPECT_EQ(h->records[2].player.m_dpid, 102u);
    EXPECT_EQ(h->records[2].player.GetName(), "drawer2");
    EXPECT_EQ(h->records[2].player.m_pen.lopnColor, 0x123458u);
    EXPECT_EQ(h->records[2].player.m_ptLast, QPoint(-5, 1199));

    for (std::uint32_t length : {1u, catchup::kPieceBytes}) {
        const auto block = catchup::Write(SamplePiece(length));
        const auto p = catchup::ReadPiece(block.data(), block.size());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->bytes, SamplePiece(length).bytes);
        EXPECT_EQ(p->index, 1u);
        EXPECT_EQ(p->count, 2u);
        // The limit applies to the whole written block, the piece's bytes plus the fields around
        // them.
        EXPECT_LE(block.size(), 64u * 1024u);
    }
    const auto ack = catchup::Write(catchup::Ack{9, 4});
    EXPECT_EQ(catchup::ReadAck(ack.data(), ack.size())->received, 4u);
    const auto stop = catchup::Write(catchup::Stop{9, catchup::StopReason::NoPicture});
    EXPECT_EQ(catchup::ReadStop(stop.data(), stop.size())->reason, catchup::StopReason::NoPicture);
    // The top bit is set and the four bytes all differ, so a sign slip, a narrowed field or
    // swapped bytes would change the id.
    const auto checkpoint = catchup::Write(catchup::Checkpoint{0xFEDCBA98});
    EXPECT_EQ(catchup::ReadCheckpoint(checkpoint.data(), checkpoint.size())->id, 0xFEDCBA98u);
    const auto checksum = catchup::Write(catchup::Checksum{5, 0x0123456789ABCDEFull});
    EXPECT_EQ(catchup::ReadChecksum(checksum.data(), checksum.size())->checkpoint, 5u);
    EXPECT_EQ(catchup::ReadChecksum(checksum.data(), checksum.size())->hash, 0x0123456789ABCDEFull);
    const auto resend = catchup::Write(catchup::Resend{});
    EXPECT_TRUE(catchup::ReadResend(resend.data(), resend.size()));

    // The drawing messages' factory knows none of them.
    EXPECT_EQ(CVMessageQueue::CreateFromBlock(ack.data(), ack.size()), nullptr);
}

TEST(PictureWire, DamagedBlocksAreRefused)
{
    using Block = std::vector<std::uint8_t>;
    using Reader = std::function<bool(const Block &)>;
    // Each reader is reduced to whether it accepted the block. With one shared signature the table
    // can also hand a block to the wrong kind's reader.
    const Reader header = [](const Block &b) { return catchup::ReadHeader(b.data(), b.size()).has_value(); };
    const Reader piece = [](const Block &b) { return catchup::ReadPiece(b.data(), b.size()).has_value(); };
    const Reader ack = [](const Block &b) { return catchup::ReadAck(b.data(), b.size()).has_value(); };
    const Reader stop = [](const Block &b) { return catchup::ReadStop(b.data(), b.size()).has_value(); };
    const Reader checkpoint = [](const Block &b) {
        return catchup::ReadCheckpoint(b.data(), b.size()).has_value();
    };
    const Reader checksum = [](const Block &b) { return catchup::ReadChecksum(b.data(), b.size()).has_value(); };
    const Reader resend = [](const Block &b) { return catchup::ReadResend(b.data(), b.size()).has_value(); };
    // The block is taken by value, so the originals stay intact and edits can be nested. The
    // offset isn't checked and must lie inside the block.
    auto edit = [](Block b, std::size_t at, std::uint8_t value) {
        b[at] = value;
        return b;
    };
    auto cut = [](Block b, std::size_t less) {
        b.resize(b.size() - less);
        return b;
    };
    // The extra byte is zero and follows a complete message, so only a reader that insists on the
    // exact length refuses it.
    auto grow = [](Block b) {
        b.push_back(0);
        return b;
    };
    const Block h = catchup::Write(SampleHeader(2));
    const Block p = catchup::Write(SamplePiece(100));
    const Block a = catchup::Write(catchup::Ack{1, 1});
    const Block s = catchup::Write(catchup::Stop{1, catchup::StopReason::Abandoned});
    const Block k = catchup::Write(catchup::Checkpoint{3});
    const Block c = catchup::Write(catchup::Checksum{3, 42});
    const Block r = catchup::Write(catchup::Resend{});
    struct Case {
        const char *what;
        Reader read;
        Block block;
    };
    // Offsets count from the start of the written block: the message code is at 4, the version at
    // 6, and the kind's own fields come later. A change to the wire layout must be followed here,
    // or a case may be refused for another reason than its name says. Width 1600 fills more than
    // one byte, so all of 12 to 15 are cleared; the record count at 20 goes from 2 to 3 with no
    // third record behind it.
    const Case cases[] = {
        {"header cut in a record", header, cut(h, 1)},
        {"header with a byte more", header, grow(h)},
        {"header of another version", header, edit(h, 6, 2)},
        {"header of width 0", header, edit(edit(edit(edit(h, 12, 0), 13, 0), 14, 0), 15, 0)},
        {"header with more records than it holds", header, edit(h, 20, 3)},
        {"header read as a piece", piece, h},
        {"piece cut short", piece, cut(p, 1)},
        {"piece with a byte more", piece, grow(p)},
        {"piece index past its count", piece, edit(p, 12, 2)},
        {"piece count 0", piece, edit(p, 16, 0)},
        {"ack cut short", ack, cut(a, 1)},
        {"ack with a byte more", ack, grow(a)},
        {"stop with an unknown reason", stop, edit(s, 12, 9)},
        {"block shorter than its header", ack, Block(a.begin(), a.begin() + 6)},
        {"block of a drawing message's code", ack, edit(a, 4, 20)},
        {"checkpoint cut short", checkpoint, cut(k, 1)},
        {"checkpoint with a byte more", checkpoint, grow(k)},
        {"checksum cut in its hash", checksum, cut(c, 1)},
        {"checksum read as a checkpoint", checkpoint, c},
        {"request with a byte more", resend, grow(r)},
        {"request with its reserved word set", resend, edit(r, 8, 1)},
    };
    // A wrongly accepted block doesn't end the loop, so one run names all failing cases.
    for (const Case &c : cases)
        EXPECT_FALSE(c.read(c.block)) << c.what;
    // The unedited blocks, one of each kind, must still be recognised as picture messages.
    for (const Block *good : {&h, &p, &a, &s, &k, &c, &r})
        EXPECT_TRUE(catchup::IsPictureBlock(good->data(), good->size()));
}
