/*
 * Wraps one dlopen handle, where a null handle means closed. OpenFrom drops the current library
 * before it tries the next, and Symbol looks names up in whatever is open. Moving hands the handle
 * over, so one object at a time has to unload it.
 */
#include "platform/Library.h"

#include "platform/ProgramDir.h"

#include <dlfcn.h>
#include <utility>

namespace vplatform
{

Library::Library(Library &&other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_lastError(std::move(other.m_lastError))
{
}

Library &Library::operator=(Library &&other) noexcept
{
    // Without this test a self-move would unload the library that the object is meant to keep.
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_lastError = std::move(other.m_lastError);
    }
    return *this;
}

bool Library::Open(const std::string &fileName)
{
    return OpenFrom(ProgramDir(), fileName);
}

bool Library::OpenFrom(const std::string &folder, const std::string &fileName)
{
    Close();
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += fileName;
    // A full path: the loader must not go looking for a same-named library elsewhere.
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        // dlerror hands out the latest error once and clears it, so it is read straight after the
        // failed dlopen.
        const char *error = ::dlerror();
        m_lastError = error != nullptr ? error : "cannot load " + path;
        return false;
    }
    m_lastError.clear();
    return true;
}

void Library::Close()
{
    if (m_handle != nullptr) {
        ::dlclose(m_handle);
        m_handle = nullptr;
    }
}

void *Library::Symbol(const char *name) const
{
    if (m_handle == nullptr || name == nullptr)
        return nullptr;
    return ::dlsym(m_handle, name);
}

} // namespace vplatform
