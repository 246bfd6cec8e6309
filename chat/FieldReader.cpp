/*
 * Walks the pattern once from left to right and consumes the text in step, through a single cursor
 * kept by Reader. ScanFields picks a Reader method for each pattern element and sends its result
 * to the next pointer in the field list, so conversions and pointers must agree in order and type.
 * The first mismatch ends the walk; fields stored before it keep their new values.
 */
#include "chat/FieldReader.h"

#include <climits>
#include <cstdint>

namespace vchat
{

namespace
{

// Compares with six ASCII characters directly, so the locale plays no part and bytes from 0x80 up,
// negative where char is signed, are simply not blank.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The view is not owned: the text must outlive the reader. A failed read stores no value, but
// blanks skipped on the way to it stay skipped.
class Reader
{
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    void SkipBlanks()
    {
        while (m_pos < m_text.size() && IsBlank(m_text[m_pos]))
            ++m_pos;
    }

    bool Byte(char expected)
    {
        if (m_pos >= m_text.size() || m_text[m_pos] != expected)
            return false;
        ++m_pos;
        return true;
    }

    bool Int(int &value)
    {
        SkipBlanks();
        std::size_t at = m_pos;
        bool negative = false;
        if (at < m_text.size() && (m_text[at] == '+' || m_text[at] == '-'))
            negative = m_text[at++] == '-';
        if (at >= m_text.size() || !IsDigit(m_text[at]))
            return false;
        std::int64_t magnitude = 0;
        while (at < m_text.size() && IsDigit(m_text[at])) {
            // Checking after each digit keeps the 64-bit product from overflowing. The limit is
            // INT_MAX + 1, so that "-2147483648" can pass; without the minus sign the range check
            // below rejects it.
            magnitude = magnitude * 10 + (m_text[at++] - '0');
            if (magnitude > std::int64_t(INT_MAX) + 1)
                return false;
        }
        const std::int64_t signedValue = negative ? -magnitude : magnitude;
        if (signedValue > INT_MAX || signedValue < INT_MIN)
            return false;
        value = static_cast<int>(signedValue);
        m_pos = at;
        return true;
    }

    bool Char(char &value)
    {
        if (m_pos >= m_text.size())
            return false;
        value = m_text[m_pos++];
        return true;
    }

    // Stops at maxLength even inside a word: "%3s" on "abcdef" stores "abc" and leaves "def" for
    // the next pattern element.
    bool Word(std::string &word, std::size_t maxLength)
    {
        SkipBlanks();
        std::size_t end = m_pos;
        while (end < m_text.size() && end - m_pos < maxLength && !IsBlank(m_text[end]))
            ++end;
        if (end == m_pos)
            return false;
        word.assign(m_text.substr(m_pos, end - m_pos));
        m_pos = end;
        return true;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

} // namespace

// With "/rect %c %d,%d" and "/rect r 10,x" the result is 2: 'r' and 10 are stored, then "x" is no
// number.
int ScanFields(std::string_view text, std::string_view pattern, std::initializer_list<Field> fields)
{
    Reader reader(text);
    const Field *next = fields.begin();
    int read = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char p = pattern[i];
        if (IsBlank(p)) {
            reader.SkipBlanks();
            continue;
        }
        if (p != '%') {
            if (!reader.Byte(p))
                return read;
            continue;
        }
        std::size_t width = 0;
        while (i + 1 < pattern.size() && IsDigit(pattern[i + 1]))
            width = width * 10 + std::size_t(pattern[++i] - '0');
        // Ends the scan before reading past a pattern that stops after "%" or past the last field.
        if (i + 1 >= pattern.size() || next == fields.end())
            return read;
        const char conversion = pattern[++i];
        bool ok = false;
        // A letter that does not fit the pointer type leaves ok false and ends the scan like a
        // text mismatch.
        if (conversion == 'd' && std::holds_alternative<int *>(*next)) {
            int value = 0;
            ok = reader.Int(value);
            if (ok)
                *std::get<int *>(*next) = value;
        } else if (conversion == 'c' && std::holds_alternative<char *>(*next)) {
            ok = reader.Char(*std::get<char *>(*next));
        } else if (conversion == 's' && std::holds_alternative<std::string *>(*next)) {
            ok = reader.Word(*std::get<std::string *>(*next), width == 0 ? std::string::npos : width);
        }
        if (!ok)
            return read;
        ++next;
        ++read;
    }
    return read;
}

} // namespace vchat
