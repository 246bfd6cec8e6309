#pragma once

// The proof that a joiner knows its session's password, without the
// password ever leaving the joiner: the host sends a fresh random challenge,
// the joiner answers with HMAC-SHA-256 of that challenge (and the session's
// instance) keyed by the password, and the host computes the same and
// compares. An answer belongs to one challenge: one recorded on an earlier
// join is worth nothing on the next.

#include "netplay/DPlay.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace netplay
{

constexpr std::size_t kChallengeBytes = 32;
constexpr std::size_t kProofBytes = 32;
// The longest password a session takes, in bytes.
constexpr std::size_t kMaxPasswordBytes = 255;

using JoinChallengeBytes = std::array<std::uint8_t, kChallengeBytes>;
using JoinProofBytes = std::array<std::uint8_t, kProofBytes>;

// A challenge from the system's random source; nothing when it has none to
// give (the host then refuses the join rather than ask a guessable one).
std::optional<JoinChallengeBytes> NewJoinChallenge();
// The answer to `challenge` for a session `instance` with `password`;
// nothing when the hash cannot be had.
std::optional<JoinProofBytes> ProveJoin(std::string_view password, const JoinChallengeBytes &challenge,
                                        const GUID &instance);
// Compared in constant time: how much of an answer matched is not told by
// how long the comparison took.
bool SameProof(const JoinProofBytes &a, const JoinProofBytes &b);

} // namespace netplay
