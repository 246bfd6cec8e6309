#include "app/HostAddress.h"

#include "platform/Library.h"

#include <cstring>

QString LoadHostAddress(const QString &folder)
{
    // The library writes at most a dotted IPv4 text; the zero-filled buffer
    // reads as empty when it writes nothing.
    char buffer[256] = {};
    vplatform::Library library;
    if (library.OpenFrom(folder.toStdString(), kHostAddrLibrary)) {
        using HostAddrFn = int (*)(char *);
        if (auto hostAddr = library.Function<HostAddrFn>("VHostAddr"))
            hostAddr(buffer);
    }
    buffer[sizeof buffer - 1] = '\0';
    return QString::fromUtf8(buffer, static_cast<qsizetype>(std::strlen(buffer)));
}
