#pragma once

// A udp_relay process between one or more participants and their host, as
// the tests start it: listening at `listen`, forwarding to `to`, with the
// faults of `options` ("--loss 5 --delay 50 ..."). It ends when the object
// goes (its input closes).

#include "support/LineProcess.h"

#include <string>

class RelayProcess : public LineProcess
{
public:
    RelayProcess(const std::string &listen, const std::string &to, const QStringList &options)
    {
        Start(QStringLiteral(UDP_RELAY),
              QStringList{QStringLiteral("--listen"), QString::fromStdString(listen), QStringLiteral("--to"),
                          QString::fromStdString(to)} +
                  options,
              QProcessEnvironment::systemEnvironment(), {});
    }
};
