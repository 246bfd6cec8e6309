#pragma once

// The version check that runs before the connection dialog opens: it probes,
// in a fixed order, the parts of this system a session needs, and the number
// of probes passed becomes a version value. The frame shows the value's
// status text and refuses to connect below 0x700.
//
// The values keep their old meaning (major version in the high byte of the
// low word): 0 none found, 0x100, 0x200, 0x300, 0x500, 0x600, 0x601, 0x700.

#include "platform/WinTypes.h"

#include <QString>

#include <functional>
#include <vector>

// The platform value reported once the system and its display were found
// (0 otherwise). Nothing in the program reads it.
inline constexpr DWORD kDxPlatformFound = 2;

// Status pane texts around the check.
inline constexpr const char *kDxCheckSkippedText = "Skipped Checking Dx Version";
inline constexpr const char *kDxCheckRunningText = "Direct Xのﾊﾞｰｼﾞｮﾝを調べています.";

// One probe of the check.
struct DxProbe {
    DWORD version;         // the version reached when this probe passes
    const char *component; // what it looks for, named in the diagnostic when missing
    // True when the component is there; on failure it may say why in *why.
    std::function<bool(QString *why)> run;
};

// The check's probes in their order, raising the version through 0x100,
// 0x200, 0x300, 0x500, 0x600, 0x601 and 0x700:
//   system version, display connection, session service library, service
//   host on loopback, loopback datagrams, loopback connection, session
//   service.
// None of them uses a fixed port, so the check passes while a session is
// running on this machine. Runs on the user-interface thread (the display
// probe asks the application for its screen); a missing network part may
// hold it for up to two seconds.
std::vector<DxProbe> DefaultDxProbes();

// Runs `probes` in order until one fails: *version is the version of the
// last probe passed (0 when the first fails), *platform kDxPlatformFound from
// 0x200 on, else 0. The failing probe is written to the debug output with
// its component and reason. Either pointer may be null.
void GetDXVersion(DWORD *version, DWORD *platform, const std::vector<DxProbe> &probes);
// The same over DefaultDxProbes().
void GetDXVersion(DWORD *version, DWORD *platform);

// The status pane text for a version found ("\n\nDetected Direct X 6.1\n").
const char *DxVersionStatusText(DWORD version);
// Whether a version lets the connection go on: every value but the seven
// listed below 0x700.
bool DxVersionAllowsConnect(DWORD version);
