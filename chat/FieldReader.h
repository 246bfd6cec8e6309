#pragma once

// Reads the fields of a typed command line the way a formatted-input
// pattern does ("/rect %c %d,%d,%d,%d"): a blank in the pattern skips any run
// of blanks in the text (also none); "%d" skips blanks and reads a signed
// decimal number; "%c" reads the next byte as it is; "%Ns" skips blanks and
// reads a word of at most N non-blank bytes; any other pattern byte must
// match the text exactly. Reading stops at the first field or byte that does
// not match, so a line that does not start with the pattern's keyword reads
// nothing. A number that does not fit an int is not read.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace vchat
{

using Field = std::variant<int *, char *, std::string *>;

// The number of fields read, from the left; the fields past it are untouched.
int ScanFields(std::string_view text, std::string_view pattern, std::initializer_list<Field> fields);

} // namespace vchat
