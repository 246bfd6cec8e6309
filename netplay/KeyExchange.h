#pragma once

// How a joiner and its host agree on the keys that seal their connection
// (Seal.h), in one round trip: the joiner's share travels in its join
// request, the host's in its answer.
//
// - A session with a password uses CPace over ristretto255 with SHA-512 as
//   the CFRG draft defines it (initiator: the joiner, responder: the host).
//   Both shares are points on a generator only the password gives; an
//   observer, a fake host or a joiner that does not know the password holds
//   nothing to test guesses with offline, and each wrong guess costs one
//   attempt against the other side.
// - A session without one uses an ephemeral X25519 exchange: an observer
//   reads nothing, and both sides show a short code (`code`) that people may
//   compare to rule out someone in the middle.
//
// The keys are bound to the whole exchange (mode, session instance, both
// shares): a share moved to another connection gives other keys.

#include "netplay/DPlay.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace netplay
{

// The longest password a session takes, in bytes.
constexpr std::size_t kMaxPasswordBytes = 255;

namespace kx
{

constexpr std::size_t kShareBytes = 32;
constexpr std::size_t kSidBytes = 16;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kConfirmBytes = 32;

using Share = std::array<std::uint8_t, kShareBytes>;
using Sid = std::array<std::uint8_t, kSidBytes>;
using Key = std::array<std::uint8_t, kKeyBytes>;
using Confirm = std::array<std::uint8_t, kConfirmBytes>;

enum class Mode : std::uint8_t { Open = 1, Password = 2 };

// What both sides derive from one exchange.
struct Keys {
    Key joinerToHost{};
    Key hostToJoiner{};
    // What the joiner sends first, sealed, to show it has the same keys.
    Confirm joinerConfirm{};
    // Binds a claim to a player to this connection (Claim.h).
    Key binding{};
    // Shown to people to compare, "ABCD-EFGH" (8 of 32 letters and digits).
    std::string code;
};

// The joiner's half under way.
struct JoinerHalf {
    Mode mode = Mode::Open;
    Sid sid{};
    Share share{};
    std::array<std::uint8_t, 32> secret{}; // its private scalar; wiped on destruction
    ~JoinerHalf();
};

// Starts the joiner's half: a fresh sid and share. Nothing when the random
// source or the password's generator fails.
std::optional<JoinerHalf> StartJoiner(Mode mode, std::string_view password, const GUID &instance);
// The joiner's keys from the host's share; nothing when the share is not a
// valid point (or gives the identity).
std::optional<Keys> FinishJoiner(const JoinerHalf &half, std::string_view password, const GUID &instance,
                                 const Share &hostShare);
// The host's answer to a joiner's share: its own share and the keys.
struct HostHalf {
    Share share{};
    Keys keys;
};
std::optional<HostHalf> AnswerJoiner(Mode mode, std::string_view password, const GUID &instance,
                                     const Sid &sid, const Share &joinerShare);

// Proves knowledge of a player's `secret` for the claim to `previous` on the
// connection whose keys gave `binding`: recorded on one connection, it is
// worth nothing on another.
Confirm ClaimProof(std::uint64_t secret, const Key &binding, DPID previous);

// Constant-time comparison.
bool SameConfirm(const Confirm &a, const Confirm &b);

// ---- CPace (ristretto255, SHA-512), exposed for its test vectors ----
namespace cpace
{
// lv_cat(DSI, PRS, zero padding, CI, sid) as the draft builds it.
std::string GeneratorString(std::string_view prs, std::string_view ci, std::string_view sid);
// The generator's encoding; nothing when the hash cannot be mapped.
std::optional<Share> Generator(std::string_view prs, std::string_view ci, std::string_view sid);
// encode(y * g); nothing for the identity.
std::optional<Share> ScalarMult(const std::array<std::uint8_t, 32> &y, const Share &g);
// scalar_mult_vfy: nothing for an invalid encoding or the identity.
std::optional<Share> ScalarMultVfy(const std::array<std::uint8_t, 32> &y, const Share &x);
// The initiator/responder ISK: H(lv_cat(DSI_ISK, sid, K) || lv_cat(Ya, ADa) || lv_cat(Yb, ADb)).
std::array<std::uint8_t, 64> IskIr(std::string_view sid, const Share &k, const Share &ya,
                                   std::string_view ada, const Share &yb, std::string_view adb);
} // namespace cpace

} // namespace kx
} // namespace netplay
