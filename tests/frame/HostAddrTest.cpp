// The host address library, loaded by file name as the program loads it.

#include "app/HostAddress.h"
#include "hostaddr/PickAddress.h"
#include "platform/Library.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace
{

constexpr std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

} // namespace

TEST(HostAddress, FirstAddressThatIsNotLoopbackWins)
{
    struct Case {
        std::vector<std::uint32_t> resolved;
        std::vector<std::uint32_t> interfaces;
        std::optional<std::uint32_t> chosen;
    };
    const Case cases[] = {
        {{Ip(127, 0, 1, 1), Ip(192, 168, 1, 5)}, {Ip(10, 0, 0, 9)}, Ip(192, 168, 1, 5)},
        {{Ip(10, 0, 0, 1), Ip(192, 168, 0, 2)}, {}, Ip(10, 0, 0, 1)},
        {{Ip(127, 0, 0, 1), Ip(128, 0, 0, 1)}, {}, Ip(128, 0, 0, 1)},
        {{Ip(126, 255, 255, 255)}, {}, Ip(126, 255, 255, 255)},
        // The name resolves to loopback only: an interface's address.
        {{Ip(127, 0, 1, 1)}, {Ip(127, 0, 0, 1), Ip(192, 0, 2, 2), Ip(10, 1, 1, 1)}, Ip(192, 0, 2, 2)},
        {{}, {Ip(127, 0, 0, 1), Ip(172, 16, 0, 3)}, Ip(172, 16, 0, 3)},
        // Loopback only when there is nothing else.
        {{Ip(127, 0, 1, 1), Ip(127, 0, 0, 1)}, {Ip(127, 0, 0, 1)}, Ip(127, 0, 1, 1)},
        {{}, {Ip(127, 0, 0, 1)}, Ip(127, 0, 0, 1)},
        {{}, {}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vhostaddr::PickAddress(c.resolved, c.interfaces), c.chosen);
}

TEST(HostAddress, LibraryWritesADottedAddressIntoTheBuffer)
{
    vplatform::Library library;
    ASSERT_TRUE(library.OpenFrom(PALVANE_PROGRAM_DIR, kHostAddrLibrary)) << library.LastError();
    auto hostAddr = library.Function<int (*)(char *)>("VHostAddr");
    ASSERT_NE(hostAddr, nullptr);
    char buffer[256];
    std::memset(buffer, 0, sizeof buffer);
    hostAddr(buffer);
    const QString text = QString::fromUtf8(buffer);
    // This machine's name resolves in the test environment; the text is IPv4.
    QHostAddress address;
    ASSERT_TRUE(address.setAddress(text)) << buffer;
    EXPECT_EQ(address.protocol(), QAbstractSocket::IPv4Protocol);
    // Others can reach it whenever an interface that is up has such an address.
    bool reachable = false;
    for (const QHostAddress &own : QNetworkInterface::allAddresses())
        reachable = reachable || (own.protocol() == QAbstractSocket::IPv4Protocol && !own.isLoopback());
    if (reachable) {
        EXPECT_FALSE(address.isLoopback()) << buffer;
    }
    EXPECT_EQ(address.toString(), text);
    EXPECT_EQ(std::strlen(buffer), static_cast<std::size_t>(text.size()));
}

TEST(HostAddress, LoaderGivesTheSameTextEachTimeAndEmptyWithoutTheLibrary)
{
    const QString first = LoadHostAddress(QStringLiteral(PALVANE_PROGRAM_DIR));
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(LoadHostAddress(QStringLiteral(PALVANE_PROGRAM_DIR "/")), first);
    EXPECT_TRUE(LoadHostAddress(QStringLiteral(PALVANE_FIXTURE_DIR "/no-such-folder")).isEmpty());
}
