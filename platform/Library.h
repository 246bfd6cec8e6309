#pragma once

// A shared library loaded at run time by file name, unloaded when the object
// goes. The helper libraries are optional: the program runs without them, so
// a library that is missing or lacks a function is an ordinary result.

#include <string>

namespace vplatform
{

class Library
{
public:
    Library() = default;
    ~Library() { Close(); }
    Library(Library &&other) noexcept;
    Library &operator=(Library &&other) noexcept;
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // Loads `fileName` ("libVHostAddr.so") from the program's folder.
    bool Open(const std::string &fileName);
    // Loads `fileName` from `folder` (with or without a trailing "/").
    bool OpenFrom(const std::string &folder, const std::string &fileName);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }

    // The address of an exported symbol, or null.
    void *Symbol(const char *name) const;
    // The exported function `name` as a pointer of type F, or null.
    template <typename F> F Function(const char *name) const { return reinterpret_cast<F>(Symbol(name)); }

    // The loader's explanation of the last failed Open, for diagnostics.
    const std::string &LastError() const { return m_lastError; }

private:
    void *m_handle = nullptr;
    std::string m_lastError;
};

} // namespace vplatform
