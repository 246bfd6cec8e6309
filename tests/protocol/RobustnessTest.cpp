// Whatever a peer sends, the size rule and the factory give a correct
// message or nothing: random and mutated blocks of 0 to 64 KiB, each in a
// buffer of exactly its length so that the sanitizer build sees any read
// past it, every message queued and deleted through the queue.

#include "WireTestUtil.h"

#include "protocol/DrawMessages.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

namespace
{

constexpr std::size_t kMaxBlock = 64 * 1024;
constexpr int kBlocks = 200000;

// Wire size of each code with a wire form, 0 for the others.
std::array<UINT, 256> WireSizes()
{
    std::array<UINT, 256> sizes{};
    for (int type = 0; type < 256; ++type) {
        std::unique_ptr<DPM_MESSAGE> message(CVMessageQueue::CreateMessage(type));
        if (message && type != DPMT_CHAT)
            sizes[type] = message->GetSize();
    }
    return sizes;
}

// Codes whose fields are taken as they are: the block's payload comes back unchanged.
bool TakenVerbatim(int type)
{
    return type != DPMT_PLAYERJOIN && type != DPMT_USERFONT && type != DPMT_PENDAT && type != DPMT_STRING &&
           type != DPMT_SHOWMESSAGE;
}

class BlockSource
{
public:
    explicit BlockSource(const std::array<UINT, 256> &sizes) : m_sizes(sizes)
    {
        for (int type = 0; type < 256; ++type)
            if (sizes[type])
                m_types.push_back(type);
    }

    std::vector<std::uint8_t> Next() { return Chance(2) ? Random() : Mutated(); }

private:
    bool Chance(unsigned outOf) { return m_rng() % outOf == 0; }
    std::size_t Below(std::size_t n) { return n ? m_rng() % n : 0; }

    void Fill(std::uint8_t *data, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            data[i] = static_cast<std::uint8_t>(m_rng());
    }

    // Mostly small blocks, some of a few KiB, a few up to 64 KiB.
    std::vector<std::uint8_t> Random()
    {
        const unsigned pick = m_rng() % 100;
        const std::size_t length = pick < 70 ? Below(257) : pick < 95 ? Below(4097) : Below(kMaxBlock + 1);
        std::vector<std::uint8_t> block(length);
        Fill(block.data(), length);
        if (length > 4 && !Chance(4))
            block[4] = static_cast<std::uint8_t>(Below(34));
        return block;
    }

    // A block of a real type around its wire size: random payload, texts
    // without terminators, bytes flipped, cut short or run long.
    std::vector<std::uint8_t> Mutated()
    {
        const int type = m_types[Below(m_types.size())];
        const std::size_t size = m_sizes[type];
        std::vector<std::uint8_t> block(size);
        if (Chance(2))
            Fill(block.data(), size);
        else
            std::memset(block.data(), Chance(2) ? 0xFF : 'A', size);
        block[4] = static_cast<std::uint8_t>(type);
        for (std::size_t flips = Below(4); flips > 0; --flips)
            block[Below(size)] ^= static_cast<std::uint8_t>(1u << Below(8));
        const unsigned change = m_rng() % 4;
        if (change == 0)
            block.resize(size - 1 - Below(std::min<std::size_t>(size, 8)));
        else if (change == 1)
            block.resize(size + Below(64), 0x5A);
        return block;
    }

    const std::array<UINT, 256> &m_sizes;
    std::vector<int> m_types;
    std::mt19937 m_rng{20261216};
};

TEST(Robustness, RandomAndMutatedBlocks)
{
    const std::array<UINT, 256> sizes = WireSizes();
    BlockSource source(sizes);
    std::array<int, 256> accepted{};
    int dropped = 0;

    for (int i = 0; i < kBlocks; ++i) {
        const std::vector<std::uint8_t> content = source.Next();
        const std::size_t length = content.size();
        // Exactly `length` bytes, so that any read past the block is caught.
        std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[length]);
        if (length)
            std::memcpy(block.get(), content.data(), length);

        const std::unique_ptr<DPM_MESSAGE> message(CVMessageQueue::CreateFromBlock(block.get(), length));
        const int type = length > 4 ? block[4] : -1;
        const bool expected = type >= 0 && sizes[type] != 0 && length >= sizes[type];
        ASSERT_EQ(message != nullptr, expected) << "block " << i << " type " << type << " length " << length;
        if (!message) {
            ++dropped;
            continue;
        }
        ++accepted[type];
        ASSERT_EQ(message->m_nType, type);
        ASSERT_EQ(message->GetSize(), sizes[type]);

        // What was read writes back as a block that reads the same again.
        const Bytes written = message->Serialize();
        ASSERT_EQ(written[4], type);
        const auto again = Parse(written);
        ASSERT_TRUE(again);
        ASSERT_EQ(again->Serialize(), written) << "block " << i;
        if (TakenVerbatim(type)) {
            ASSERT_TRUE(std::equal(written.begin() + 8, written.end(), block.get() + 8)) << "block " << i;
        }
    }
    // Every type with a wire form was seen, and so were drops.
    for (int type = 0; type < 256; ++type) {
        if (sizes[type]) {
            EXPECT_GT(accepted[type], 100) << type;
        }
    }
    EXPECT_GT(dropped, kBlocks / 4);
}

} // namespace
