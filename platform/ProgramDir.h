#pragma once

// Where the running program lives. The settings file, the face icons, the
// patterns and the helper libraries are all found next to the program file.

#include <string>

namespace vplatform
{

// The folder of the running program file, ending with "/". "./" when the
// system cannot tell.
std::string ProgramDir();

// The program file's name without its extension ("Vok3" for .../Vok3).
std::string ProgramName();

// The part of a file name before its last ".", unless that dot starts the name.
std::string StripExtension(const std::string &fileName);

} // namespace vplatform
