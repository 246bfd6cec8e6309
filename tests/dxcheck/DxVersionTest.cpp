// The version check: the level reached when each probe in turn is missing,
// the diagnostic that names it, the status texts and the refusal rule, and
// the real probes on this machine.

#include "dxcheck/DxVersion.h"

#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <vector>

namespace
{

// Collects what the check writes to the debug output.
class DebugOutput
{
public:
    DebugOutput() { m_previous = qInstallMessageHandler(&DebugOutput::Collect); }
    ~DebugOutput()
    {
        qInstallMessageHandler(m_previous);
        s_lines.clear();
    }
    const QStringList &Lines() const { return s_lines; }

private:
    static void Collect(QtMsgType, const QMessageLogContext &, const QString &text) { s_lines << text; }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

const std::vector<DWORD> kLevels = {0x100, 0x200, 0x300, 0x500, 0x600, 0x601, 0x700};

} // namespace

TEST(DxVersion, ProbesRaiseTheVersionInOrder)
{
    const std::vector<DxProbe> probes = DefaultDxProbes();
    ASSERT_EQ(probes.size(), kLevels.size());
    for (std::size_t i = 0; i < probes.size(); ++i)
        EXPECT_EQ(probes[i].version, kLevels[i]) << probes[i].component;
}

// Each probe in turn reports its component missing (and, last, none does):
// the version stops at the level before, later probes never run, and the
// diagnostic names the component and its reason.
TEST(DxVersion, MissingComponentStopsTheCheck)
{
    for (std::size_t missing = 0; missing <= kLevels.size(); ++missing) {
        SCOPED_TRACE(missing);
        std::vector<DxProbe> probes = DefaultDxProbes();
        std::vector<std::size_t> ran;
        for (std::size_t i = 0; i < probes.size(); ++i) {
            probes[i].run = [i, missing, &ran](QString *why) {
                ran.push_back(i);
                if (i != missing)
                    return true;
                *why = QStringLiteral("injected");
                return false;
            };
        }
        DebugOutput output;
        DWORD version = 0xDEAD;
        DWORD platform = 0xDEAD;
        GetDXVersion(&version, &platform, probes);

        const DWORD expected = missing == 0 ? 0 : kLevels[missing - 1];
        EXPECT_EQ(version, expected);
        EXPECT_EQ(platform, expected >= 0x200 ? kDxPlatformFound : 0u);
        EXPECT_EQ(ran.size(), std::min(missing + 1, kLevels.size()));
        if (missing < kLevels.size()) {
            ASSERT_EQ(output.Lines().size(), 1);
            const QString line = output.Lines().front();
            EXPECT_TRUE(line.contains(QString::fromUtf8(probes[missing].component))) << line.toStdString();
            EXPECT_TRUE(line.contains(QStringLiteral("injected"))) << line.toStdString();
        } else {
            EXPECT_TRUE(output.Lines().isEmpty());
        }
    }
}

TEST(DxVersion, StatusTextAndConnectRule)
{
    struct Case {
        DWORD version;
        const char *text;
        bool allowed;
    } const cases[] = {
        {0x000, "\n\nNot Detected Direct X\n", false},
        {0x100, "\n\nDetected Direct X 1\n", false},
        {0x200, "\n\nDetected Direct X 2\n", false},
        {0x300, "\n\nDetectet Direct X 3\n", false},
        {0x500, "\n\nDetected Direct X 5\n", false},
        {0x600, "\n\nDetected Direct X 6\n", false},
        {0x601, "\n\nDetected Direct X 6.1\n", false},
        {0x700, "\n\nDetected fine version of DirectX with VOK2.\n", true},
        // Values outside the list pass, as any newer version did.
        {0x400, "\n\nDetected fine version of DirectX with VOK2.\n", true},
        {0x602, "\n\nDetected fine version of DirectX with VOK2.\n", true},
        {0x900, "\n\nDetected fine version of DirectX with VOK2.\n", true},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(DxVersionStatusText(c.version), c.text) << std::hex << c.version;
        EXPECT_EQ(DxVersionAllowsConnect(c.version), c.allowed) << std::hex << c.version;
    }
}

// This machine (offscreen display, loopback network) has everything a
// session needs. No probe uses a fixed port, so sessions running beside the
// test cannot change the result.
TEST(DxVersion, RealProbesFindEverything)
{
    DebugOutput output;
    DWORD version = 0;
    DWORD platform = 0;
    GetDXVersion(&version, &platform);
    EXPECT_EQ(version, 0x700u) << output.Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(platform, kDxPlatformFound);
    EXPECT_TRUE(output.Lines().isEmpty());
}
