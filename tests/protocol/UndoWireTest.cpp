/*
 * Sends undo and redo requests through vundo::Write and back through vundo::Read, then hands the
 * reader blocks that each differ from a good one in a single respect and expects nothing back.
 */
#include "protocol/MessageTypes.h"
#include "protocol/UndoWire.h"

#include <gtest/gtest.h>

TEST(UndoWire, RoundTripAndWhatTheReaderRefuses)
{
    for (const vundo::Request request : {vundo::Request{false, 7}, vundo::Request{true, 0xFFFFFFFEu}}) {
        const std::vector<std::uint8_t> block = vundo::Write(request);
        ASSERT_EQ(block.size(), vundo::kBlockSize);
        EXPECT_TRUE(IsOwnMessageBlock(block.data(), block.size()));
        const auto read = vundo::Read(block.data(), block.size());
        // Asserted, because the next two lines dereference the result.
        ASSERT_TRUE(read);
        EXPECT_EQ(read->redo, request.redo);
        EXPECT_EQ(read->target, request.target);
    }
    const std::vector<std::uint8_t> good = vundo::Write(vundo::Request{false, 42});
    struct Case {
        const char *what;
        std::vector<std::uint8_t> block;
    };
    std::vector<Case> cases;
    // Starts at n = 0, so the empty block is refused as well as every shorter prefix.
    for (std::size_t n = 0; n < good.size(); ++n)
        cases.push_back({"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + n)});
    auto longer = good;
    longer.push_back(0);
    cases.push_back({"bytes left over", longer});
    auto kind = good;
    kind[5] = 7; // a picture's resend request
    cases.push_back({"another kind", kind});
    auto version = good;
    version[6] = 2;
    cases.push_back({"another version", version});
    auto nobody = good;
    nobody[8] = nobody[9] = nobody[10] = nobody[11] = 0;
    cases.push_back({"nobody's step", nobody});
    auto drawing = good;
    // Byte 4 is the message type, and 21 (0x15) is the code of a DPM_FREELINEB, so the reader has
    // to check the type too.
    drawing[4] = 21;
    cases.push_back({"not this program's own", drawing});
    for (const Case &c : cases)
        EXPECT_FALSE(vundo::Read(c.block.data(), c.block.size())) << c.what << " (" << c.block.size() << " bytes)";
}
