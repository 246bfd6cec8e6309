/*
 * Writes and reads invite links. ParseInviteLink peels the text from the outside in: scheme,
 * closing slash, forbidden parts, then host and port. Each stage that refuses sets its own message
 * and returns, so the first fault found is the one the user reads, and the target is filled only
 * after the last check has passed.
 */
#include "session/InviteLink.h"

#include "netplay/EnetDirectPlay.h"

#include <QRegularExpression>

namespace
{

// Longer than any address and port with room to spare; longer text is no
// invite link, and is not shown back whole.
constexpr int kMaxLinkLength = 100;

} // namespace

QString MakeInviteLink(const QString &address, std::uint16_t port)
{
    // The address goes in unchecked: a host name would yield a link that ParseInviteLink refuses.
    return QStringLiteral("%1://%2:%3").arg(QLatin1String(kInviteScheme), address).arg(port);
}

bool ParseInviteLink(const QString &text, InviteTarget &target, QString &error)
{
    const QString link = text.trimmed();
    const QString prefix = QLatin1String(kInviteScheme) + QStringLiteral("://");
    if (link.size() > kMaxLinkLength || !link.startsWith(prefix, Qt::CaseInsensitive)) {
        error = QStringLiteral("It is not an invite link: those begin with %1 and name an address.").arg(prefix);
        return false;
    }
    QString rest = link.mid(prefix.size());
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);

    const struct {
        QChar mark;
        const char *part;
    } extras[] = {{QLatin1Char('@'), "a user name"}, {QLatin1Char('/'), "a path"},
                  {QLatin1Char('?'), "a query"},     {QLatin1Char('#'), "a fragment"}};
    for (const auto &extra : extras)
        if (rest.contains(extra.mark)) {
            error = QStringLiteral("The link carries %1; an invite link holds an address and a port only.")
                        .arg(QLatin1String(extra.part));
            return false;
        }
    if (rest.startsWith(QLatin1Char('['))) {
        error = QStringLiteral("The link names an IPv6 address; sessions are joined at IPv4 addresses only.");
        return false;
    }

    QString host = rest;
    QString portText;
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = rest.left(colon);
        portText = rest.mid(colon + 1);
    }
    static const QRegularExpression kDotted(
        QStringLiteral("^(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})$"));
    const QRegularExpressionMatch numbers = kDotted.match(host);
    // The pattern already bars leading zeros such as "010" but lets 999 through, so each number is
    // still compared with 255.
    bool inRange = numbers.hasMatch();
    for (int i = 1; inRange && i <= 4; ++i)
        inRange = numbers.captured(i).toInt() <= 255;
    if (!inRange) {
        error = host.isEmpty() ? QStringLiteral("The link names no address.")
                               : QStringLiteral("\"%1\" is not an address: an invite link names four numbers of "
                                                "0 to 255, such as 203.0.113.7.")
                                     .arg(host);
        return false;
    }
    const int first = numbers.captured(1).toInt();
    if (first == 0 || first >= 224) {
        error = QStringLiteral("%1 is not an address a session can be joined at.").arg(host);
        return false;
    }

    std::uint16_t port = netplay::kDefaultPort;
    if (colon >= 0) {
        static const QRegularExpression kDigits(QStringLiteral("^[0-9]{1,5}$"));
        const int value = kDigits.match(portText).hasMatch() ? portText.toInt() : 0;
        if (value < 1 || value > 65535) {
            error = QStringLiteral("The port \"%1\" is not a number from 1 to 65535.").arg(portText);
            return false;
        }
        port = static_cast<std::uint16_t>(value);
    }
    target.address = host;
    target.port = port;
    return true;
}
