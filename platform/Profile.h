#pragma once

// The settings file: an INI text file read and written with the rules of
// Windows private-profile files, so that a file edited by hand or written by
// an older version keeps working.
//
//   - Sections and keys are matched without regard to (ASCII) case; the first
//     section and the first key of a name count.
//   - A missing file, section or key reads as the caller's default.
//   - Blank lines, comments (";" or "#"), unknown keys and lines that cannot be
//     understood are kept where they are when a key is written; a malformed
//     line (no "=", an unterminated "[") is skipped by reads.
//   - A new key goes after the last line of its section, a new section at the
//     end of the file; the first write creates the file.
//   - Keys and values are trimmed of surrounding blanks; one pair of matching
//     quotes ('...' or "...") around a value is removed on reading. A value
//     that would otherwise lose blanks or quotes is written in double quotes,
//     so every value written reads back unchanged. Line breaks cannot live in
//     a line-based file: they are written as blanks.
//   - Integers are signed decimal. Reading takes an optional sign and the
//     leading digits ("12abc" -> 12, "abc" -> 0), wrapping at 32 bits like the
//     system's reader; an empty value reads as the default.
//   - Every write replaces the whole file through a temporary file in the same
//     folder and a rename, so a crash never leaves a half-written file. A file
//     that exists but cannot be read is never overwritten.
//   - Binary values (WriteBinary) are stored as one line of upper-case hex
//     digits, two per byte; ReadBinary refuses anything else.
//
// Text is UTF-8 bytes. The calls are safe from several threads: reads and
// writes of all profiles in the process are serialised.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vplatform
{

class Profile
{
public:
    // Who may read the file: as it already is (a new file: everyone, 0644),
    // or only its owner (0600, set on every write, the temporary file
    // included), for a file that holds a secret.
    enum class Access { Shared, OwnerOnly };
    explicit Profile(std::string path, Access access = Access::Shared) : m_path(std::move(path)), m_access(access)
    {
    }

    const std::string &Path() const { return m_path; }

    // Whether the file is there and can be read. An unreadable file (no
    // permission, not a regular file, far too large) reads as defaults and
    // is never written over.
    enum class FileState { Missing, Readable, Unreadable };
    FileState State() const;

    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    int ReadInt(std::string_view section, std::string_view key, int def) const;
    // Empty when the key is missing or its value is not an even number of hex digits.
    std::optional<std::vector<std::uint8_t>> ReadBinary(std::string_view section, std::string_view key) const;

    // False when the file could not be written (or the section or key name
    // cannot be stored: empty, a line break, "]" in a section, "=" in a key).
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInt(std::string_view section, std::string_view key, int value);
    bool WriteBinary(std::string_view section, std::string_view key, std::span<const std::uint8_t> data);
    // Several keys of one section in one replacement of the file, in the
    // order given (keys new to the file are appended in that order). Nothing
    // is written if one name cannot be stored.
    using Entry = std::pair<std::string, std::string>;
    bool WriteStrings(std::string_view section, const std::vector<Entry> &entries);

private:
    std::string m_path;
    Access m_access;
};

// Windows' reading of an integer value (see above); exposed for its tests.
int ParseProfileInt(std::string_view text, int def);

// The program's own settings file, which every part of the program reads and
// writes. Set once at start-up, before the first read.
void SetAppProfilePath(std::string path);
Profile AppProfile();

} // namespace vplatform
