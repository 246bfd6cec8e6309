/*
 * Reads and writes keys of an INI file without keeping its content between calls: each read or
 * write loads the file again. LoadDocument splits it into lines, Find uses Classify to locate the
 * section and key, and a read decodes the line found. A write edits the same list of lines and
 * ReplaceFile stores all of it, which is how comments and unknown lines survive. Reads hold
 * g_fileLock while loading, writes from loading to the rename; the mutex is not recursive, so code
 * running under it must not call another Profile read or write.
 */
#include "platform/Profile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vplatform
{

namespace
{

// A settings file is a few kilobytes; anything far larger is not ours and is
// neither read nor replaced.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

// One lock for every profile file of the process: a write is read, change,
// replace, and two of them must not interleave.
std::mutex g_fileLock;

// Guards g_appPath alone, so fetching the path does not wait for file access under g_fileLock.
std::mutex g_appPathLock;
std::string g_appPath;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The result points into the caller's text and is valid only as long as that text is.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// ASCII only and independent of the locale: the bytes of other UTF-8 characters must match
// exactly.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool IsQuote(char c)
{
    return c == '"' || c == '\'';
}

// The file as lines without their terminators, and how it ended its lines.
struct Document {
    std::vector<std::string> lines;
    bool crlf = false;
};

enum class LoadStatus { Ok, Missing, Failed };

LoadStatus LoadDocument(const std::string &path, Document &doc)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Missing lets a write start from an empty document, while Failed makes it give up, so other
    // errors must not be reported as Missing.
    if (fd < 0)
        return (errno == ENOENT || errno == ENOTDIR) ? LoadStatus::Missing : LoadStatus::Failed;
    struct stat st {
    };
    // Checks the opened descriptor rather than the path, so the file examined is the one read
    // below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        ::close(fd);
        return LoadStatus::Failed;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return LoadStatus::Failed;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        // The file may have grown since fstat, so the limit is applied again to what was really
        // read.
        if (text.size() > static_cast<std::size_t>(kMaxFileSize)) {
            ::close(fd);
            return LoadStatus::Failed;
        }
    }
    ::close(fd);

    std::size_t start = 0;
    // A final line break adds no empty line: "a\nb\n" and "a\nb" both give two lines, and an empty
    // file gives none.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            // The first line alone decides the line ending; ReplaceFile then uses it for the whole
            // file, so mixed endings become uniform at the next write.
            if (doc.lines.empty())
                doc.crlf = true;
        }
        doc.lines.push_back(std::move(line));
        start = end + 1;
    }
    return LoadStatus::Ok;
}

// What one line of the file is.
struct Line {
    enum Kind { Other, Section, Entry } kind = Other;
    std::string_view name;  // section or key, trimmed
    std::string_view value; // entry value, trimmed, quotes still on
};

// The views in the result point into `text`, so they end when that line is changed or destroyed.
// Comments are ruled out before "=" is looked for, otherwise ";a=1" would count as an entry.
Line Classify(std::string_view text)
{
    Line line;
    const std::string_view t = Trim(text);
    if (t.empty() || t.front() == ';' || t.front() == '#')
        return line;
    if (t.front() == '[') {
        // The last "]" closes the name and what follows it is ignored: "[Net] x" gives "Net", and
        // "[a]b]" gives "a]b".
        const std::size_t close = t.rfind(']');
        if (close != std::string_view::npos) {
            line.kind = Line::Section;
            line.name = Trim(t.substr(1, close - 1));
        }
        return line;
    }
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return line;
    line.name = Trim(t.substr(0, eq));
    if (line.name.empty())
        return line;
    line.kind = Line::Entry;
    line.value = Trim(t.substr(eq + 1));
    return line;
}

// Where a section and a key sit in the document; -1 where absent. `lastLine`
// is the last non-blank line of the section (its header if it has none).
struct Location {
    long header = -1;
    long lastLine = -1;
    long entry = -1;
};

// Scans from the top and stops at the next section header after the match. The scan goes on after
// the key is found, because lastLine must still reach the end of the section.
Location Find(const Document &doc, std::string_view section, std::string_view key)
{
    Location at;
    bool inSection = false;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const Line line = Classify(doc.lines[i]);
        if (line.kind == Line::Section) {
            if (inSection)
                break; // only the first section of a name counts
            if (SameName(line.name, section)) {
                inSection = true;
                at.header = at.lastLine = static_cast<long>(i);
            }
            continue;
        }
        if (!inSection)
            continue;
        // Blank lines do not move lastLine, so a new key lands above the gap that separates this
        // section from the next.
        if (!Trim(doc.lines[i]).empty())
            at.lastLine = static_cast<long>(i);
        if (line.kind == Line::Entry && at.entry < 0 && SameName(line.name, key))
            at.entry = static_cast<long>(i);
    }
    return at;
}

std::string_view Unquote(std::string_view v)
{
    // The length test keeps a lone quote character from being taken as both ends of a pair.
    if (v.size() >= 2 && IsQuote(v.front()) && v.front() == v.back())
        return v.substr(1, v.size() - 2);
    return v;
}

// The value as it is put in the file, so that Unquote(Trim(...)) gives it back.
std::string EncodeValue(std::string_view value)
{
    std::string v(value);
    for (char &c : v)
        if (c == '\r' || c == '\n')
            c = ' ';
    // A value that already has matching quotes gets a second pair, since reading strips one: 'a'
    // is stored as "'a'" and comes back with its own quotes.
    const bool needsQuotes = !v.empty() && (IsBlank(v.front()) || IsBlank(v.back()) ||
                                            (v.size() >= 2 && IsQuote(v.front()) && v.front() == v.back()));
    return needsQuotes ? '"' + v + '"' : v;
}

// Expects trimmed names. It refuses keys that Classify would read back differently: key "a=b" with
// value 1 would be stored as "a=b=1" and read as key "a" with value "b=1".
bool ValidNames(std::string_view section, std::string_view key)
{
    const auto hasBreak = [](std::string_view s) {
        return s.find_first_of("\r\n") != std::string_view::npos;
    };
    if (section.empty() || key.empty() || hasBreak(section) || hasBreak(key))
        return false;
    if (key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';' ||
        key.front() == '#')
        return false;
    return true;
}

bool WriteAll(int fd, const std::string &text)
{
    // write may accept only part of the text, so each round continues after the bytes already
    // taken.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the document to a temporary file beside `path` and renames it over
// `path`: readers see the old file or the new one, never a part.
bool ReplaceFile(const std::string &path, const Document &doc, bool ownerOnly)
{
    std::string text;
    const char *eol = doc.crlf ? "\r\n" : "\n";
    for (const std::string &line : doc.lines) {
        text += line;
        text += eol;
    }

    // The temporary file has to be in the same folder, because rename cannot move a file across
    // file systems.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    struct stat st {
    };
    // mkstemp made the file readable by its owner alone: a secret is never
    // readable by others, not even for a moment.
    const mode_t mode = ownerOnly ? 0600 : ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    // The order matters: permissions are set before any content is written, and the data is
    // flushed to disk before the rename makes it visible.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

std::optional<std::string> Lookup(const std::string &path, std::string_view section, std::string_view key)
{
    Document doc;
    {
        // The lock covers loading only; the search below works on a private copy.
        std::lock_guard<std::mutex> lock(g_fileLock);
        if (LoadDocument(path, doc) != LoadStatus::Ok)
            return std::nullopt;
    }
    const Location at = Find(doc, Trim(section), Trim(key));
    if (at.entry < 0)
        return std::nullopt;
    // Copied into a string because the view points into `doc`, which ends with this function.
    return std::string(Unquote(Classify(doc.lines[static_cast<std::size_t>(at.entry)]).value));
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// Examples: "-5x" gives -5, a lone "-" gives 0, and "4294967295" wraps to -1. Only text that is
// empty after trimming gives `def`.
int ParseProfileInt(std::string_view text, int def)
{
    std::string_view t = Trim(text);
    if (t.empty())
        return def;
    bool negative = false;
    if (t.front() == '+' || t.front() == '-') {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    std::uint32_t value = 0; // wraps at 32 bits, as the system's reader does
    for (char c : t) {
        if (c < '0' || c > '9')
            break;
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
    }
    // Negating while still unsigned is defined for every value, including 2147483648, which has no
    // positive int.
    if (negative)
        value = 0u - value;
    return static_cast<int>(value);
}

Profile::FileState Profile::State() const
{
    Document doc;
    std::lock_guard<std::mutex> lock(g_fileLock);
    // Loads the whole file, so the answer rests on the same checks that a read or write goes
    // through.
    switch (LoadDocument(m_path, doc)) {
    case LoadStatus::Ok:
        return FileState::Readable;
    case LoadStatus::Missing:
        return FileState::Missing;
    case LoadStatus::Failed:
        break;
    }
    return FileState::Unreadable;
}

std::string Profile::ReadString(std::string_view section, std::string_view key, std::string_view def) const
{
    std::optional<std::string> value = Lookup(m_path, section, key);
    return value ? std::move(*value) : std::string(def);
}

int Profile::ReadInt(std::string_view section, std::string_view key, int def) const
{
    const std::optional<std::string> value = Lookup(m_path, section, key);
    return value ? ParseProfileInt(*value, def) : def;
}

std::optional<std::vector<std::uint8_t>> Profile::ReadBinary(std::string_view section,
                                                             std::string_view key) const
{
    const std::optional<std::string> value = Lookup(m_path, section, key);
    // An empty value passes and gives an empty vector, which callers can tell from nullopt.
    if (!value || value->size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> data;
    data.reserve(value->size() / 2);
    for (std::size_t i = 0; i < value->size(); i += 2) {
        const int high = HexDigit((*value)[i]);
        const int low = HexDigit((*value)[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        data.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return data;
}

bool Profile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    return WriteStrings(section, {Entry(key, value)});
}

bool Profile::WriteStrings(std::string_view sectionArg, const std::vector<Entry> &entries)
{
    const std::string_view section = Trim(sectionArg);
    // All names are checked before the file is touched, so one bad name leaves it as it was.
    for (const Entry &entry : entries)
        if (!ValidNames(section, Trim(entry.first)))
            return false;

    std::lock_guard<std::mutex> lock(g_fileLock);
    Document doc;
    if (LoadDocument(m_path, doc) == LoadStatus::Failed)
        return false;

    for (const Entry &entryArg : entries) {
        const std::string_view key = Trim(entryArg.first);
        const std::string &value = entryArg.second;
        // Searched anew for each entry, since earlier ones may have inserted lines. This also
        // keeps new keys in the order given, and lets a repeated key overwrite its earlier value.
        const Location at = Find(doc, section, key);
        if (at.entry >= 0) {
            // Keep the key as the file spells it; only the value changes.
            std::string &line = doc.lines[static_cast<std::size_t>(at.entry)];
            // The name is copied into a new string before the assignment, because the view from
            // Classify points into the line being replaced.
            line = std::string(Classify(line).name) + "=" + EncodeValue(value);
        } else {
            std::string entry = std::string(key) + "=" + EncodeValue(value);
            if (at.header >= 0) {
                doc.lines.insert(doc.lines.begin() + at.lastLine + 1, std::move(entry));
            } else {
                // Puts one blank line before the new section, unless the file is empty or already
                // ends with one.
                if (!doc.lines.empty() && !Trim(doc.lines.back()).empty())
                    doc.lines.emplace_back();
                doc.lines.push_back("[" + std::string(section) + "]");
                doc.lines.push_back(std::move(entry));
            }
        }
    }
    return ReplaceFile(m_path, doc, m_access == Access::OwnerOnly);
}

bool Profile::WriteInt(std::string_view section, std::string_view key, int value)
{
    return WriteString(section, key, std::to_string(value));
}

bool Profile::WriteBinary(std::string_view section, std::string_view key, std::span<const std::uint8_t> data)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        // High digit first, as ReadBinary expects: 0xA5 becomes "A5".
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return WriteString(section, key, text);
}

void SetAppProfilePath(std::string path)
{
    std::lock_guard<std::mutex> lock(g_appPathLock);
    g_appPath = std::move(path);
}

Profile AppProfile()
{
    std::lock_guard<std::mutex> lock(g_appPathLock);
    // The caller gets its own copy of the path, so a later SetAppProfilePath does not affect
    // profiles already handed out.
    return Profile(g_appPath);
}

} // namespace vplatform
