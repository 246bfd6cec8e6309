#pragma once

// Listing the data files of a folder. The order is the byte order of the
// names, the same on every machine: the position of a face icon or a pattern
// in such a list is its number, and those numbers travel between
// participants.

#include <string>
#include <vector>

namespace vplatform
{

// Full paths of the regular files in `folder` whose names end with
// `extension` (".ico"; compared without regard to ASCII case), sorted by
// name. `folder` may or may not end with "/". Empty when the folder cannot
// be read.
std::vector<std::string> ListFiles(const std::string &folder, const std::string &extension);

} // namespace vplatform
