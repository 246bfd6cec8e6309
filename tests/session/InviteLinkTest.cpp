// Invite links: what is read as an address and port, and what is refused
// whole, with a reason.

#include "session/InviteLink.h"

#include <gtest/gtest.h>

// Runs each row through the parser with a fresh target. A row that should be read is checked for
// address and port, a refused one for an untouched address and the right reason.
TEST(InviteLinkTest, ReadsAnAddressAndPortAndRefusesEverythingElse)
{
    struct Case {
        const char *text;
        // Doubles as the expected result: the parser must return true exactly when this is not
        // null.
        const char *address; // nullptr: refused
        int port;
        // Matched as a substring, so the wording around it may change, but a link refused on other
        // grounds than the row names still fails.
        const char *reason; // part of the refusal
    };
    const Case cases[] = {
        {"palvane://203.0.113.7:47701", "203.0.113.7", 47701, ""},
        {"palvane://203.0.113.7:50000", "203.0.113.7", 50000, ""},
        {"palvane://203.0.113.7", "203.0.113.7", 47701, ""}, // the usual port
        {"  PalVane://10.0.0.5:1/ \n", "10.0.0.5", 1, ""},
        {"palvane://127.0.0.1:65535", "127.0.0.1", 65535, ""},
        {"palvane://255.1.1.1", nullptr, 0, "not an address a session"},
        {"palvane://0.1.2.3", nullptr, 0, "not an address a session"},
        {"palvane://224.0.0.1", nullptr, 0, "not an address a session"},
        {"palvane://256.1.1.1", nullptr, 0, "is not an address"},
        {"palvane://1.2.3", nullptr, 0, "is not an address"},
        {"palvane://1.2.3.4.5", nullptr, 0, "is not an address"},
        {"palvane://01.2.3.4", nullptr, 0, "is not an address"},
        {"palvane://example.net:47701", nullptr, 0, "is not an address"},
        {"palvane://+1.2.3.4", nullptr, 0, "is not an address"},
        {"palvane://", nullptr, 0, "names no address"},
        {"palvane://:47701", nullptr, 0, "names no address"},
        {"palvane://[::1]:47701", nullptr, 0, "IPv6"},
        {"palvane://1.2.3.4:0", nullptr, 0, "from 1 to 65535"},
        {"palvane://1.2.3.4:65536", nullptr, 0, "from 1 to 65535"},
        {"palvane://1.2.3.4:", nullptr, 0, "from 1 to 65535"},
        {"palvane://1.2.3.4:-1", nullptr, 0, "from 1 to 65535"},
        {"palvane://1.2.3.4:4770x", nullptr, 0, "from 1 to 65535"},
        {"palvane://1.2.3.4:1:2", nullptr, 0, "from 1 to 65535"},
        {"palvane://1.2.3.4:0047701", nullptr, 0, "from 1 to 65535"},
        {"palvane://me@1.2.3.4:47701", nullptr, 0, "a user name"},
        {"palvane://1.2.3.4:47701/room", nullptr, 0, "a path"},
        {"palvane://1.2.3.4:47701//", nullptr, 0, "a path"},
        {"palvane://1.2.3.4:47701?join=1", nullptr, 0, "a query"},
        {"palvane://1.2.3.4:47701#x", nullptr, 0, "a fragment"},
        {"palvane://1.2.3.4 :47701", nullptr, 0, "is not an address"},
        {"palvane:1.2.3.4", nullptr, 0, "not an invite link"},
        {"http://1.2.3.4:47701", nullptr, 0, "not an invite link"},
        {"1.2.3.4:47701", nullptr, 0, "not an invite link"},
        {"", nullptr, 0, "not an invite link"},
    };
    for (const Case &c : cases) {
        InviteTarget target;
        // A marker value: if a refused link wrote its address before failing, the comparison below
        // would no longer find it.
        target.address = QStringLiteral("kept");
        QString error;
        const bool read = ParseInviteLink(QString::fromUtf8(c.text), target, error);
        EXPECT_EQ(read, c.address != nullptr) << c.text << ": " << error.toStdString();
        if (c.address != nullptr) {
            EXPECT_EQ(target.address.toStdString(), c.address) << c.text;
            EXPECT_EQ(target.port, c.port) << c.text;
        } else {
            EXPECT_EQ(target.address, QStringLiteral("kept")) << c.text; // never half-used
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << c.text << ": " << error.toStdString();
        }
    }
}

TEST(InviteLinkTest, WhatIsWrittenReadsBack)
{
    // The ports are deduced as int, hence the cast for the writer; both values fit in 16 bits.
    for (const auto &[address, port] : {std::pair{"203.0.113.7", 47701}, std::pair{"10.0.0.5", 1}}) {
        const QString link = MakeInviteLink(QString::fromUtf8(address), static_cast<std::uint16_t>(port));
        InviteTarget target;
        QString error;
        // Stops the test on failure, since the target holds nothing worth comparing then.
        ASSERT_TRUE(ParseInviteLink(link, target, error)) << link.toStdString();
        EXPECT_EQ(target.address, QString::fromUtf8(address));
        EXPECT_EQ(target.port, port);
    }
    // Pins the exact text, because the round trip would still pass if writer and reader changed
    // together. The port is written out even when it is the one the reader assumes for a link
    // without any.
    EXPECT_EQ(MakeInviteLink(QStringLiteral("203.0.113.7"), 47701), QStringLiteral("palvane://203.0.113.7:47701"));
}
