/*
 * Finds the program file through the /proc/self/exe link, so the result does not depend on the
 * working directory. The link is read anew on each call, and a failure becomes an empty path that
 * callers replace with a fallback.
 */
#include "platform/ProgramDir.h"

#include <filesystem>
#include <system_error>

namespace vplatform
{

namespace
{
std::filesystem::path ProgramPath()
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}
} // namespace

std::string ProgramDir()
{
    const std::filesystem::path path = ProgramPath();
    if (path.empty() || !path.has_parent_path())
        return "./";
    std::string dir = path.parent_path().string();
    // A program directly under the root has the parent "/", which must not get a second slash.
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

std::string ProgramName()
{
    const std::filesystem::path path = ProgramPath();
    return path.empty() ? std::string("Vok3") : StripExtension(path.filename().string());
}

std::string StripExtension(const std::string &fileName)
{
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return fileName;
    return fileName.substr(0, dot);
}

} // namespace vplatform
