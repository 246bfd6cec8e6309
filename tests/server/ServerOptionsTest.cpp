// palvane-server's command line: what it takes, and what it refuses with a
// message naming the option.

#include "server/DedicatedHost.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// Splits at spaces and drops empty pieces, so an empty line means no arguments at all, and no
// value in these tests can hold a space.
std::optional<ServerOptions> Parse(const QString &line, QString &error, bool &help)
{
    return ParseServerOptions(line.split(QLatin1Char(' '), Qt::SkipEmptyParts), error, help);
}

TEST(ServerOptions, Taken)
{
    QString error;
    bool help = false;
    const auto defaults = Parse(QString(), error, help);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->port, 47701);
    EXPECT_EQ(defaults->maxPlayers, 10);
    EXPECT_TRUE(defaults->canvas.isEmpty());
    EXPECT_FALSE(defaults->record);

    const auto all = Parse(QStringLiteral("--port 5000 --name Atelier --max-players 100 --canvas 800x600 "
                                          "--data /srv/canvas --bind 10.0.0.2 --record --password-file /etc/pw"),
                           error, help);
    ASSERT_TRUE(all) << qPrintable(error);
    EXPECT_EQ(all->port, 5000);
    EXPECT_EQ(all->name, QStringLiteral("Atelier"));
    EXPECT_EQ(all->maxPlayers, 100);
    EXPECT_EQ(all->canvas, QSize(800, 600));
    EXPECT_EQ(all->dataDir, QStringLiteral("/srv/canvas"));
    EXPECT_EQ(all->bindAddress, QStringLiteral("10.0.0.2"));
    EXPECT_TRUE(all->record);
    EXPECT_EQ(all->passwordFile, QStringLiteral("/etc/pw"));

    // The lowest count taken; with 100 above, both ends of the range are covered, and Refused
    // tries 0 and 101 just outside it.
    EXPECT_EQ(Parse(QStringLiteral("--max-players 1"), error, help)->maxPlayers, 1);
    // Help yields no options even beside a valid --record; `help` is what tells this from a
    // refusal.
    EXPECT_FALSE(Parse(QStringLiteral("--record --help"), error, help));
    EXPECT_TRUE(help);
}

TEST(ServerOptions, Refused)
{
    // `said` is only a piece of the message, so the wording around it may change. The lines that
    // end in an option name check that a missing value is reported as such.
    const struct {
        const char *line;
        const char *said;
    } cases[] = {
        {"--port 0", "--port"},
        {"--port 65536", "--port"},
        {"--port http", "--port"},
        {"--max-players 0", "--max-players"},
        {"--max-players 101", "--max-players"},
        {"--canvas 800", "--canvas"},
        {"--canvas 0x600", "--canvas"},
        {"--canvas 40000x600", "--canvas"},
        {"--name", "needs a value"},
        {"--name 12345678901234567890123456789012345678901234567890", "--name"},
        {"--data", "needs a value"},
        {"--password-file", "needs a value"},
        {"--colour red", "unknown option --colour"},
    };
    // Fresh variables for each case, so a message or flag left by one cannot make the next pass.
    for (const auto &c : cases) {
        QString error;
        bool help = false;
        EXPECT_FALSE(Parse(QString::fromLatin1(c.line), error, help)) << c.line;
        EXPECT_FALSE(help) << c.line;
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.said))) << c.line << ": " << qPrintable(error);
    }
}

// The password file: its first line, kept from the others' eyes.
TEST(ServerOptions, PasswordFile)
{
    QTemporaryDir folder;
    // One read bit for group or others is enough to refuse a file. The password ends at the first
    // line break, without the \r of a \r\n, and a file with no break is taken whole. An empty
    // first line is refused even when a later one has text; 256 bytes are one more than allowed.
    const struct {
        QByteArray content;
        QFileDevice::Permissions mode;
        const char *password; // nullptr: refused
        const char *said;
    } cases[] = {
        {"tulip\n", QFileDevice::ReadOwner | QFileDevice::WriteOwner, "tulip", ""},
        {"tulip\r\nsecond line\n", QFileDevice::ReadOwner, "tulip", ""},
        {"two words", QFileDevice::ReadOwner, "two words", ""},
        {"tulip\n", QFileDevice::ReadOwner | QFileDevice::ReadGroup, nullptr, "read by others"},
        {"tulip\n", QFileDevice::ReadOwner | QFileDevice::ReadOther, nullptr, "read by others"},
        {"\nlater\n", QFileDevice::ReadOwner, nullptr, "no password"},
        {"", QFileDevice::ReadOwner, nullptr, "no password"},
        {QByteArray(256, 'p'), QFileDevice::ReadOwner, nullptr, "longer than 255"},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Each case gets its own file, pw0, pw1 and so on: most are left without the owner's write
        // bit, so one shared name could not be counted on to open for writing again.
        const QString path = folder.filePath(QStringLiteral("pw%1").arg(n++));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        // Closing writes out what QFile still buffers, so the read below finds the whole content.
        file.close();
        ASSERT_TRUE(file.setPermissions(c.mode));
        std::string password;
        QString error;
        const bool read = ReadPasswordFile(path, password, error);
        EXPECT_EQ(read, c.password != nullptr) << c.content.constData() << ": " << qPrintable(error);
        if (c.password != nullptr)
            EXPECT_EQ(password, c.password);
        else
            EXPECT_TRUE(error.contains(QString::fromLatin1(c.said))) << qPrintable(error);
    }
    // A missing file has a message of its own, apart from the wrong mode and the empty password.
    std::string password;
    QString error;
    EXPECT_FALSE(ReadPasswordFile(folder.filePath(QStringLiteral("absent")), password, error));
    EXPECT_TRUE(error.contains(QStringLiteral("cannot be read"))) << qPrintable(error);
}

} // namespace
