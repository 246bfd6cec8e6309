/*
 * Derives the keys of one connection on both the joiner's and the host's side. StartJoiner makes a
 * sid and a share, AnswerJoiner turns them into the host's share and keys, and FinishJoiner
 * reaches the same keys from the host's share. Both modes end in DeriveKeys, which hashes the
 * exchanged secret with the transcript; password mode goes through the cpace functions first. Both
 * sides must pass the same mode, instance and sid, or their keys differ without an error.
 */
#include "netplay/KeyExchange.h"

#include <sodium.h>

#include <cstring>

namespace netplay::kx
{

namespace
{

constexpr char kDsi[] = "CPaceRistretto255";
constexpr char kDsiIsk[] = "CPaceRistretto255_ISK";
constexpr std::size_t kHashBlockBytes = 128; // SHA-512's input block
// Names what the keys are for, so that no other use of the same exchange
// can stand for them.
constexpr char kLabel[] = "palvane seal 4";

// Must come before other libsodium calls. sodium_init gives 0 the first time and 1 if it was
// already done, so only a negative result is a failure, and the static keeps that answer for the
// life of the process.
bool Ready()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void PrependLen(std::string &out, std::size_t length)
{
    // LEB128, as the draft's prepend_len.
    do {
        // Seven bits go out at a time, lowest first, with the top bit set while more follow: 300
        // becomes AC 02. A length of 0 still writes one zero byte, which is why the test is at the
        // end of the loop.
        std::uint8_t byte = length & 0x7F;
        length >>= 7;
        if (length)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (length);
}

// The length in front keeps neighbouring fields apart: "ab","c" and "a","bc" give different bytes.
void Lv(std::string &out, std::string_view part)
{
    PrependLen(out, part.size());
    out.append(part);
}

template <std::size_t N> std::string_view View(const std::array<std::uint8_t, N> &bytes)
{
    return {reinterpret_cast<const char *>(bytes.data()), N};
}

// Written byte by byte, low byte first, because both machines must hash the same 16 bytes whatever
// their own byte order or struct layout.
std::string InstanceBytes(const GUID &instance)
{
    std::string out;
    auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(instance.Data1, 4);
    put(instance.Data2, 2);
    put(instance.Data3, 2);
    out.append(reinterpret_cast<const char *>(instance.Data4), sizeof instance.Data4);
    return out;
}

// The channel: this program's sessions, this session.
std::string ChannelId(const GUID &instance)
{
    std::string ci;
    Lv(ci, "palvane");
    Lv(ci, InstanceBytes(instance));
    return ci;
}

std::array<std::uint8_t, 64> Sha512(std::string_view data)
{
    std::array<std::uint8_t, 64> out{};
    crypto_hash_sha512(out.data(), reinterpret_cast<const unsigned char *>(data.data()), data.size());
    return out;
}

// Every key from the exchange's secret and its transcript.
Keys DeriveKeys(Mode mode, const GUID &instance, const Sid &sid, const Share &joinerShare,
                const Share &hostShare, std::string_view secret)
{
    // The joiner's share goes before the host's on both sides; swapping them on one side would
    // give other keys. The mode needs no length, being always one byte.
    std::string prk;
    Lv(prk, kLabel);
    prk.push_back(static_cast<char>(mode));
    Lv(prk, InstanceBytes(instance));
    Lv(prk, View(sid));
    Lv(prk, View(joinerShare));
    Lv(prk, View(hostShare));
    Lv(prk, secret);
    const auto root = Sha512(prk);
    // Hashing the root with a different word for each purpose gives independent 64-byte outputs,
    // so the code shown to people does not reveal the sealing keys.
    auto sub = [&root](std::string_view what) {
        std::string input(reinterpret_cast<const char *>(root.data()), root.size());
        input.append(what);
        return Sha512(input);
    };
    Keys keys;
    // One 64-byte output is split into two keys, so each direction seals with its own. Changing a
    // word or an offset breaks agreement with peers that use the old one.
    const auto a = sub("keys");
    std::memcpy(keys.joinerToHost.data(), a.data(), 32);
    std::memcpy(keys.hostToJoiner.data(), a.data() + 32, 32);
    const auto b = sub("confirm and binding");
    std::memcpy(keys.joinerConfirm.data(), b.data(), 32);
    std::memcpy(keys.binding.data(), b.data() + 32, 32);
    // Letters and digits that cannot be mistaken for each other (no I, O, 0, 1).
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const auto c = sub("code");
    std::uint64_t bits = 0;
    // Five bytes make 40 bits, exactly eight groups of five.
    for (int i = 0; i < 5; ++i)
        bits = bits << 8 | c[i];
    for (int i = 0; i < 8; ++i) {
        if (i == 4)
            keys.code.push_back('-');
        // Takes the groups from the top down: i = 0 shifts by 35 and i = 7 by 0. A first byte of
        // 08 has 00001 as its top five bits, which picks B.
        keys.code.push_back(kAlphabet[(bits >> (35 - 5 * i)) & 31]);
    }
    sodium_memzero(prk.data(), prk.size());
    return keys;
}

std::optional<Share> PasswordGenerator(std::string_view password, const GUID &instance, const Sid &sid)
{
    return cpace::Generator(password, ChannelId(instance), View(sid));
}

} // namespace

JoinerHalf::~JoinerHalf()
{
    // Declaring this destructor leaves the struct without a move constructor, so returning it in
    // an optional copies it, and each copy wipes its own secret.
    sodium_memzero(secret.data(), secret.size());
}

namespace cpace
{

std::string GeneratorString(std::string_view prs, std::string_view ci, std::string_view sid)
{
    std::string dsiLen, prsLen;
    PrependLen(dsiLen, sizeof kDsi - 1);
    PrependLen(prsLen, prs.size());
    // Counts what precedes the padding's content: the leading 1 is the padding's own length byte,
    // always one byte since zpad is at most 127.
    const std::size_t used = 1 + prsLen.size() + prs.size() + dsiLen.size() + sizeof kDsi - 1;
    // Fills the first hash block, so that ci starts in the next one. An 8-byte password gives used
    // = 1 + 1 + 8 + 1 + 17 = 28 and zpad = 100. A password too long for the block gets no padding,
    // only a zero length byte.
    const std::size_t zpad = used < kHashBlockBytes ? kHashBlockBytes - used : 0;
    std::string out;
    Lv(out, std::string_view(kDsi, sizeof kDsi - 1));
    Lv(out, prs);
    Lv(out, std::string(zpad, '\0'));
    Lv(out, ci);
    Lv(out, sid);
    return out;
}

std::optional<Share> Generator(std::string_view prs, std::string_view ci, std::string_view sid)
{
    if (!Ready())
        return std::nullopt;
    std::string gen = GeneratorString(prs, ci, sid);
    const auto hash = Sha512(gen);
    sodium_memzero(gen.data(), gen.size());
    Share g{};
    // Maps the 64 hash bytes onto a group element, so whoever knows the password still learns no
    // scalar linking this generator to the standard one.
    if (crypto_core_ristretto255_from_hash(g.data(), hash.data()) != 0)
        return std::nullopt;
    return g;
}

std::optional<Share> ScalarMult(const std::array<std::uint8_t, 32> &y, const Share &g)
{
    Share out{};
    // libsodium reports failure when the product is the identity, which would make the result
    // independent of the secret.
    if (!Ready() || crypto_scalarmult_ristretto255(out.data(), y.data(), g.data()) != 0)
        return std::nullopt;
    return out;
}

std::optional<Share> ScalarMultVfy(const std::array<std::uint8_t, 32> &y, const Share &x)
{
    // An invalid encoding fails the same way as the identity would.
    if (!Ready() || crypto_core_ristretto255_is_valid_point(x.data()) != 1)
        return std::nullopt;
    return ScalarMult(y, x);
}

// ya is the initiator's share and yb the responder's, on both sides. The callers here leave ada
// and adb empty, yet each still adds its zero length byte to the hash.
std::array<std::uint8_t, 64> IskIr(std::string_view sid, const Share &k, const Share &ya,
                                   std::string_view ada, const Share &yb, std::string_view adb)
{
    std::string input;
    Lv(input, std::string_view(kDsiIsk, sizeof kDsiIsk - 1));
    Lv(input, sid);
    Lv(input, View(k));
    Lv(input, View(ya));
    Lv(input, ada);
    Lv(input, View(yb));
    Lv(input, adb);
    const auto isk = Sha512(input);
    sodium_memzero(input.data(), input.size());
    return isk;
}

} // namespace cpace

std::optional<JoinerHalf> StartJoiner(Mode mode, std::string_view password, const GUID &instance)
{
    if (!Ready())
        return std::nullopt;
    JoinerHalf half;
    half.mode = mode;
    // Drawn before the generator, which depends on it in password mode. The host needs this same
    // sid to answer.
    randombytes_buf(half.sid.data(), half.sid.size());
    if (mode == Mode::Open) {
        randombytes_buf(half.secret.data(), half.secret.size());
        if (crypto_scalarmult_base(half.share.data(), half.secret.data()) != 0)
            return std::nullopt;
        return half;
    }
    const auto g = PasswordGenerator(password, instance, half.sid);
    if (!g)
        return std::nullopt;
    // A ristretto255 scalar must be reduced modulo the group order, so it is not taken as plain
    // random bytes as in open mode.
    crypto_core_ristretto255_scalar_random(half.secret.data());
    const auto share = cpace::ScalarMult(half.secret, *g);
    if (!share)
        return std::nullopt;
    half.share = *share;
    return half;
}

std::optional<Keys> FinishJoiner(const JoinerHalf &half, std::string_view password, const GUID &instance,
                                 const Share &hostShare)
{
    if (!Ready())
        return std::nullopt;
    (void)password; // the generator already holds it
    if (half.mode == Mode::Open) {
        // Both sides reach the same value, since each multiplies the other's share by its own
        // scalar.
        Share shared{};
        if (crypto_scalarmult(shared.data(), half.secret.data(), hostShare.data()) != 0)
            return std::nullopt; // a share of low order
        Keys keys = DeriveKeys(half.mode, instance, half.sid, half.share, hostShare, View(shared));
        sodium_memzero(shared.data(), shared.size());
        return keys;
    }
    // A wrong password does not fail here: the host's share is still a valid point, but k differs
    // from the host's, and so do all the keys. The mismatch shows only when the keys or
    // joinerConfirm are used.
    const auto k = cpace::ScalarMultVfy(half.secret, hostShare);
    if (!k)
        return std::nullopt;
    auto isk = cpace::IskIr(View(half.sid), *k, half.share, {}, hostShare, {});
    Keys keys = DeriveKeys(half.mode, instance, half.sid, half.share, hostShare, View(isk));
    sodium_memzero(isk.data(), isk.size());
    return keys;
}

std::optional<HostHalf> AnswerJoiner(Mode mode, std::string_view password, const GUID &instance,
                                     const Sid &sid, const Share &joinerShare)
{
    if (!Ready())
        return std::nullopt;
    HostHalf half;
    std::array<std::uint8_t, 32> secret{};
    if (mode == Mode::Open) {
        randombytes_buf(secret.data(), secret.size());
        Share shared{};
        // The second multiplication fails on a joiner's share of low order, whose result would be
        // zero whatever the secret.
        const bool ok = crypto_scalarmult_base(half.share.data(), secret.data()) == 0 &&
                        crypto_scalarmult(shared.data(), secret.data(), joinerShare.data()) == 0;
        sodium_memzero(secret.data(), secret.size());
        if (!ok)
            return std::nullopt;
        half.keys = DeriveKeys(mode, instance, sid, joinerShare, half.share, View(shared));
        sodium_memzero(shared.data(), shared.size());
        return half;
    }
    const auto g = PasswordGenerator(password, instance, sid);
    if (!g)
        return std::nullopt;
    crypto_core_ristretto255_scalar_random(secret.data());
    const auto share = cpace::ScalarMult(secret, *g);
    // Both products are computed before either is tested, so the scalar is wiped on the failing
    // path too.
    const auto k = cpace::ScalarMultVfy(secret, joinerShare);
    sodium_memzero(secret.data(), secret.size());
    if (!share || !k)
        return std::nullopt;
    half.share = *share;
    // The joiner's share stays first although this is the host's side, matching the order in
    // FinishJoiner.
    auto isk = cpace::IskIr(View(sid), *k, joinerShare, {}, half.share, {});
    half.keys = DeriveKeys(mode, instance, sid, joinerShare, half.share, View(isk));
    sodium_memzero(isk.data(), isk.size());
    return half;
}

Confirm ClaimProof(std::uint64_t secret, const Key &binding, DPID previous)
{
    Confirm proof{};
    if (!Ready())
        return proof;
    // BLAKE2b keyed by the connection's binding, over the secret and the
    // player claimed.
    std::string message = "palvane claim";
    // Low byte first on every machine. The secret takes 8 bytes and the player 4, so with the
    // 13-byte prefix the message is always 25 bytes and needs no separators.
    for (int i = 0; i < 8; ++i)
        message.push_back(static_cast<char>(secret >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        message.push_back(static_cast<char>(previous >> (8 * i)));
    // The binding is the hash key, so the same secret and player give another proof on another
    // connection.
    crypto_generichash(proof.data(), proof.size(), reinterpret_cast<const unsigned char *>(message.data()),
                       message.size(), binding.data(), binding.size());
    sodium_memzero(message.data(), message.size());
    return proof;
}

bool SameConfirm(const Confirm &a, const Confirm &b)
{
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace netplay::kx
