#pragma once

// This machine's IP address as text, from the optional host address library
// next to the program. The library is loaded for each call and unloaded
// again; without it (or without its function) the address is empty.

#include <QString>

// File name of the host address library in the program's folder.
inline constexpr const char *kHostAddrLibrary = "libVHostAddr.so";

// The address the library in `folder` reports, or an empty string.
QString LoadHostAddress(const QString &folder);
