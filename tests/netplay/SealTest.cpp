// The key exchange (against the CFRG draft's CPace test vectors, and the
// properties the service relies on) and the sealing of packets: what is
// altered, replayed, reflected or too old is refused; late packets are not.

#include "netplay/Seal.h"
#include "netplay/Common.h"
#include "netplay/KeyExchange.h"
#include "netplay/UniqueName.h"

#include <gtest/gtest.h>

#include <string>

namespace kx = netplay::kx;
using netplay::Seal;

namespace
{

// Takes two digits per byte, so "0b41" gives the bytes 0x0B and 0x41. A lone digit at the end is
// ignored.
std::string Hex(std::string_view hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Gives the fixed-size form the key functions use; Arr<32> expects 64 digits and reports a failure
// for another length.
template <std::size_t N> std::array<std::uint8_t, N> Arr(std::string_view hex)
{
    const std::string bytes = Hex(hex);
    std::array<std::uint8_t, N> out{};
    EXPECT_EQ(bytes.size(), N);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Passes the length explicitly, so zero bytes inside the array do not end the string.
template <std::size_t N> std::string Str(const std::array<std::uint8_t, N> &a)
{
    return {reinterpret_cast<const char *>(a.data()), N};
}

} // namespace

// draft-irtf-cfrg-cpace, "Test vector for CPace using group ristretto255 and
// hash SHA-512".
TEST(CPace, MatchesTheDraftsRistretto255Vectors)
{
    // The steps are checked in the order they build on each other: generator string, generator,
    // public shares, common point, session key. The first failure therefore shows which step went
    // astray.
    const std::string prs = "Password";
    const std::string ci = Hex("0b415f696e69746961746f720b425f726573706f6e646572");
    const std::string sid = Hex("7e4b4791d6a8ef019b936c79fb7f2c57");
    EXPECT_EQ(kx::cpace::GeneratorString(prs, ci, sid),
              Hex("11435061636552697374726574746f3235350850617373776f726464"
                  "00000000000000000000000000000000000000000000000000000000"
                  "00000000000000000000000000000000000000000000000000000000"
                  "00000000000000000000000000000000000000000000000000000000"
                  "00000000000000000000000000000000180b415f696e69746961746f"
                  "720b425f726573706f6e646572107e4b4791d6a8ef019b936c79fb7f"
                  "2c57"));
    const auto g = kx::cpace::Generator(prs, ci, sid);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, Arr<32>("222b6b195fe84b1652badb6f6a3ae3d24341e7306967f0b8115b40d5698c7e56"));

    // Fixed scalars stand where a real exchange draws random ones; that is what makes the results
    // below predictable.
    const auto ya = Arr<32>("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08");
    const auto yb = Arr<32>("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d");
    const auto Ya = kx::cpace::ScalarMult(ya, *g);
    const auto Yb = kx::cpace::ScalarMult(yb, *g);
    ASSERT_TRUE(Ya && Yb);
    EXPECT_EQ(*Ya, Arr<32>("d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b9157"));
    EXPECT_EQ(*Yb, Arr<32>("3ea7e0b19560d7c0b0f5734f63b955286dfa8232b5ebe63324e2d9e7433f7258"));

    // Each side multiplies the other's share by its own scalar, and both orders have to arrive at
    // this one point.
    const auto k = Arr<32>("80b69a8a76457ab6a4d7f887a4bf6b55a2f80ac19c333f917a05fc9887c8b40f");
    EXPECT_EQ(kx::cpace::ScalarMultVfy(ya, *Yb), k);
    EXPECT_EQ(kx::cpace::ScalarMultVfy(yb, *Ya), k);
    // The initiator's share and data come first, then the responder's. Both ends have to keep this
    // order, or they would derive different keys from the same point.
    EXPECT_EQ(Str(kx::cpace::IskIr(sid, k, *Ya, "ADa", *Yb, "ADb")),
              Hex("b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dc"
                  "ae7b35cd2b38950a39dfd5d4a79164614c2984f7daa460b588c1e80c"
                  "3fa2068af7900447"));

    // The identity and a non-canonical encoding give no secret point.
    EXPECT_FALSE(kx::cpace::ScalarMultVfy(ya, kx::Share{}));
    kx::Share invalid;
    // With all bits set the number lies above the field's prime, so it is refused while being
    // decoded, before any multiplication.
    invalid.fill(0xFF);
    EXPECT_FALSE(kx::cpace::ScalarMultVfy(ya, invalid));
}

// Runs the three steps of the exchange for matching and differing inputs and compares what each
// side derived.
TEST(KeyExchange, BothSidesAgreeOnlyWithTheSamePasswordAndSession)
{
    // The joiner uses this instance in all the cases; a case about another session gives the host
    // a new one.
    const GUID instance = netplay::NewGuid();
    const struct {
        const char *what;
        kx::Mode mode;
        std::string joinerPassword, hostPassword;
        GUID hostInstance;
        bool agree;
    } cases[] = {
        {"open", kx::Mode::Open, "", "", instance, true},
        {"open, another session", kx::Mode::Open, "", "", netplay::NewGuid(), false},
        {"password", kx::Mode::Password, "tulip", "tulip", instance, true},
        {"wrong password", kx::Mode::Password, "tulip!", "tulip", instance, false},
        {"no password", kx::Mode::Password, "", "tulip", instance, false},
        {"password, another session", kx::Mode::Password, "tulip", "tulip", netplay::NewGuid(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto joiner = kx::StartJoiner(c.mode, c.joinerPassword, instance);
        ASSERT_TRUE(joiner);
        const auto host =
            kx::AnswerJoiner(c.mode, c.hostPassword, c.hostInstance, joiner->sid, joiner->share);
        ASSERT_TRUE(host);
        // A wrong password or session does not make this step fail: both sides still get keys,
        // only different ones. That is why the result is asserted even where `agree` is false, and
        // why the confirmations have to be compared before the keys are used.
        const auto keys = kx::FinishJoiner(*joiner, c.joinerPassword, instance, host->share);
        ASSERT_TRUE(keys);
        EXPECT_EQ(kx::SameConfirm(keys->joinerConfirm, host->keys.joinerConfirm), c.agree);
        EXPECT_EQ(keys->code == host->keys.code, c.agree);
        EXPECT_EQ(keys->joinerToHost == host->keys.joinerToHost, c.agree);
        // With one key for both directions, a packet sent back to its sender would open there.
        EXPECT_NE(keys->joinerToHost, keys->hostToJoiner) << "a key per direction";
        EXPECT_EQ(keys->code.size(), 9u);
    }
    // Two joins never share their keys, nor a code.
    const auto a = kx::StartJoiner(kx::Mode::Open, "", instance);
    // Same mode, password and instance as `a`, so only the randomness of each start can make the
    // shares differ.
    const auto b = kx::StartJoiner(kx::Mode::Open, "", instance);
    EXPECT_NE(a->share, b->share);
    // A share that is no point (X25519 of low order, an invalid ristretto
    // encoding) is refused.
    EXPECT_FALSE(kx::FinishJoiner(*a, "", instance, kx::Share{}));
    // In password mode both sides have to turn the bad share down: the joiner when it finishes and
    // the host when it answers.
    const auto p = kx::StartJoiner(kx::Mode::Password, "tulip", instance);
    kx::Share invalid;
    invalid.fill(0xFF);
    EXPECT_FALSE(kx::FinishJoiner(*p, "tulip", instance, invalid));
    EXPECT_FALSE(kx::AnswerJoiner(kx::Mode::Password, "tulip", instance, p->sid, invalid));
}

TEST(KeyExchange, AClaimProofHoldsForOneConnectionSecretAndPlayer)
{
    kx::Key binding{}, other{};
    binding.fill(1);
    other.fill(2);
    // The proof covers three inputs: the secret, the connection's key and the player. The first
    // check repeats all three and each later one changes just one, so a proof that left an input
    // out would fail here.
    const auto proof = kx::ClaimProof(42, binding, 0x1234);
    EXPECT_TRUE(kx::SameConfirm(proof, kx::ClaimProof(42, binding, 0x1234)));
    EXPECT_FALSE(kx::SameConfirm(proof, kx::ClaimProof(42, other, 0x1234)));
    EXPECT_FALSE(kx::SameConfirm(proof, kx::ClaimProof(43, binding, 0x1234)));
    EXPECT_FALSE(kx::SameConfirm(proof, kx::ClaimProof(42, binding, 0x1235)));
}

namespace
{
// The two ends of one connection, with keys from a real open exchange. Each Pair agrees its own,
// so packets from one do not open in another.
struct Pair {
    Pair()
    {
        const GUID instance = netplay::NewGuid();
        const auto joiner = kx::StartJoiner(kx::Mode::Open, "", instance);
        const auto host = kx::AnswerJoiner(kx::Mode::Open, "", instance, joiner->sid, joiner->share);
        // The flag tells a seal which end it is: false for the joiner, true for the host. It
        // settles which of the two direction keys seals and which opens.
        joinerSide.Start(*kx::FinishJoiner(*joiner, "", instance, host->share), false);
        hostSide.Start(host->keys, true);
    }
    Seal joinerSide, hostSide;
};

// Takes the packet by value because Open decrypts in place; the caller's sealed bytes stay intact
// and can be offered again as a replay. After success `size` is the plain length, and `plain` is
// written only then.
bool Opens(Seal &seal, std::string packet, std::string *plain = nullptr)
{
    std::size_t size = packet.size();
    const bool ok = seal.Open(reinterpret_cast<std::uint8_t *>(packet.data()), size);
    if (ok && plain)
        *plain = packet.substr(0, size);
    return ok;
}
} // namespace

TEST(Seal, OpensWhatItSealedOnceAndRefusesWhatWasAltered)
{
    Pair p;
    const std::string plain = "\x0A chat line";
    const std::string sealed = p.joinerSide.Sealed(plain);
    ASSERT_EQ(sealed.size(), plain.size() + Seal::kOverhead);
    EXPECT_EQ(sealed.find("chat line"), std::string::npos);
    EXPECT_TRUE(Seal::IsSealed(sealed.data(), sealed.size()));

    // Any byte changed: the mark, the counter, the body, the tag.
    for (std::size_t at :
         {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{6}, sealed.size() - 1}) {
        // Starts from the intact packet each time, so exactly one bit differs.
        std::string altered = sealed;
        altered[at] ^= 0x01;
        EXPECT_FALSE(Opens(p.hostSide, altered)) << "byte " << at;
    }
    EXPECT_FALSE(Opens(p.hostSide, sealed.substr(0, sealed.size() - 1))) << "cut";
    // The joiner's end opens with the host-to-joiner key, while this packet was sealed with the
    // other one.
    EXPECT_FALSE(Opens(p.joinerSide, sealed)) << "reflected to its sender";
    Pair stranger;
    EXPECT_FALSE(Opens(stranger.hostSide, sealed)) << "moved to another connection";

    std::string opened;
    // Comes after the altered copies on purpose: a refused forgery must not use up the packet's
    // counter, or the genuine one would now be taken for a replay.
    EXPECT_TRUE(Opens(p.hostSide, sealed, &opened));
    EXPECT_EQ(opened, plain);
    EXPECT_FALSE(Opens(p.hostSide, sealed)) << "replayed";
    // Five altered bytes, one cut packet and one replay make 7. The reflected and the moved packet
    // were refused by other seals, which keep their own counts.
    EXPECT_EQ(p.hostSide.Failures(), 7u) << "each refusal counted";
}

TEST(Seal, LatePacketsOpenWithinTheWindowAndOnceOnly)
{
    Pair p;
    std::vector<std::string> sent;
    // Sealed in order, so a higher index means a higher counter. There are more packets than the
    // window holds, which lets the last one push the early ones out.
    for (int i = 0; i < 1100; ++i)
        sent.push_back(p.hostSide.Sealed("m" + std::to_string(i)));
    // Out of order: the 3rd, then the 1st and 2nd late.
    EXPECT_TRUE(Opens(p.joinerSide, sent[2]));
    // The third packet has already moved the window's top, so these two fill gaps below it. Each
    // gap is remembered separately: the first packet is refused when it comes again.
    EXPECT_TRUE(Opens(p.joinerSide, sent[0]));
    EXPECT_TRUE(Opens(p.joinerSide, sent[1]));
    EXPECT_FALSE(Opens(p.joinerSide, sent[0]));
    // Far ahead: what is older than the window is refused, the rest not.
    EXPECT_TRUE(Opens(p.joinerSide, sent[1099]));
    // This one was never opened before, so its age alone is the reason for the refusal.
    EXPECT_FALSE(Opens(p.joinerSide, sent[3])) << "older than the window";
    // The window counts the newest packet too, hence the + 1: with a window of 10 and the top at
    // 1099, the oldest index still covered would be 1090.
    EXPECT_TRUE(Opens(p.joinerSide, sent[1099 - static_cast<int>(Seal::kWindow) + 1]));
    EXPECT_TRUE(Opens(p.joinerSide, sent[1098]));
    EXPECT_FALSE(Opens(p.joinerSide, sent[1098]));
}

TEST(UniqueName, ANameAlreadyThereGetsTheNextNumber)
{
    // At this length there is no room left for a number, so the name has to be shortened first: 45
    // bytes and the 4 of " (2)" make 49 again. The Japanese name has three bytes per character, so
    // 45 bytes keep 15 whole characters.
    const std::string long49(49, 'x');
    const struct {
        const char *wanted;
        std::vector<std::string> taken;
        std::string expected;
    } cases[] = {
        {"aki", {"hana", "bun"}, "aki"},
        {"hana", {"hana", "bun"}, "hana (2)"},
        {"hana", {"hana", "hana (2)"}, "hana (3)"},
        {"Hana", {"hana"}, "Hana"}, // exact names only
        {long49.c_str(), {long49}, std::string(45, 'x') + " (2)"},
        {"ああああああああああああああああ",
         {"ああああああああああああああああ"},
         "あああああああああああああああ (2)"},
    };
    for (const auto &c : cases) {
        const std::string name = netplay::UniqueName(c.wanted, c.taken);
        EXPECT_EQ(name, c.expected) << c.wanted;
        EXPECT_LE(name.size(), netplay::kShownNameBytes);
    }
    // The limit holds without a clash as well: nobody else is there, and the name is still cut.
    EXPECT_EQ(netplay::UniqueName(std::string(80, 'y'), {}).size(), netplay::kShownNameBytes)
        << "cut to what is shown";
}
