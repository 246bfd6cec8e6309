#include "dxcheck/DxVersion.h"

#include <QDebug>

namespace
{

struct VersionText {
    DWORD version;
    const char *text;
};

// Versions that stop the connection, with their texts as the status pane
// has always shown them.
constexpr VersionText kRefusedVersions[] = {
    {0x000, "\n\nNot Detected Direct X\n"},  {0x100, "\n\nDetected Direct X 1\n"},
    {0x200, "\n\nDetected Direct X 2\n"},    {0x300, "\n\nDetectet Direct X 3\n"},
    {0x500, "\n\nDetected Direct X 5\n"},    {0x600, "\n\nDetected Direct X 6\n"},
    {0x601, "\n\nDetected Direct X 6.1\n"},
};
constexpr const char *kFineVersionText = "\n\nDetected fine version of DirectX with VOK2.\n";

const VersionText *FindRefused(DWORD version)
{
    for (const VersionText &entry : kRefusedVersions)
        if (entry.version == version)
            return &entry;
    return nullptr;
}

} // namespace

const char *DxVersionStatusText(DWORD version)
{
    const VersionText *refused = FindRefused(version);
    return refused != nullptr ? refused->text : kFineVersionText;
}

bool DxVersionAllowsConnect(DWORD version)
{
    return FindRefused(version) == nullptr;
}

void GetDXVersion(DWORD *version, DWORD *platform, const std::vector<DxProbe> &probes)
{
    DWORD reached = 0;
    for (const DxProbe &probe : probes) {
        QString why;
        if (!probe.run(&why)) {
            qDebug().noquote() << QStringLiteral("Version check: missing %1%2; version 0x%3")
                                      .arg(QString::fromUtf8(probe.component),
                                           why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why),
                                           QString::number(reached, 16));
            break;
        }
        reached = probe.version;
    }
    if (version != nullptr)
        *version = reached;
    if (platform != nullptr)
        *platform = reached >= 0x200 ? kDxPlatformFound : 0;
}

void GetDXVersion(DWORD *version, DWORD *platform)
{
    GetDXVersion(version, platform, DefaultDxProbes());
}
