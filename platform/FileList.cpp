/*
 * Collects matching names from one folder, without its subfolders, sorts them and then puts the
 * folder in front.
 */
#include "platform/FileList.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vplatform
{

namespace
{
bool EndsWithNoCase(const std::string &name, const std::string &suffix)
{
    if (name.size() < suffix.size())
        return false;
    // Changes A to Z only, so the result does not depend on the locale.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<long>(suffix.size()),
                      [&](char a, char b) { return lower(a) == lower(b); });
}
} // namespace

std::vector<std::string> ListFiles(const std::string &folder, const std::string &extension)
{
    std::vector<std::string> names;
    std::error_code error;
    // An empty `folder` lists the current directory. With `error` passed in, a folder that cannot
    // be opened ends the loop at once instead of throwing.
    std::filesystem::directory_iterator it(folder.empty() ? std::string(".") : folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        // A name that is all extension (".ico") is not a file of that kind.
        if (name.size() > extension.size() && EndsWithNoCase(name, extension) && it->is_regular_file(error))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());

    std::string prefix = folder;
    // "icons" and "icons/" both give "icons/a.ico". An empty prefix stays empty, since a lone "/"
    // would point at the root.
    if (!prefix.empty() && prefix.back() != '/')
        prefix += '/';
    for (std::string &name : names)
        name = prefix + name;
    return names;
}

} // namespace vplatform
