#pragma once

// Invite links, "palvane://ADDRESS:PORT": where a session is joined, as one
// piece of text that a chat line or a mail carries and a click opens. One
// writer (MakeInviteLink) and one reader (ParseInviteLink).

#include <QString>

#include <cstdint>
#include <string>

inline constexpr const char *kInviteScheme = "palvane";

struct InviteTarget {
    QString address; // dotted IPv4
    std::uint16_t port = 0;

    // "address:port", as the session search and the user see it.
    QString Text() const { return address + QLatin1Char(':') + QString::number(port); }
    std::string HostText() const { return Text().toStdString(); }
};

// The link to `address` (dotted IPv4) at `port`.
QString MakeInviteLink(const QString &address, std::uint16_t port);

// Reads an invite link: "palvane://a.b.c.d:port", or "palvane://a.b.c.d"
// for the session's usual port. The scheme may be in any case; spaces around
// the link and one closing slash are allowed. Refused, with the reason for
// the user in `error` and `target` untouched: another scheme or plain text,
// anything but four numbers of 0-255 as the address (host names, IPv6
// addresses, 0.x.x.x, multicast and broadcast), a port outside 1-65535, and
// any further part (user name, path, query, fragment).
bool ParseInviteLink(const QString &text, InviteTarget &target, QString &error);
