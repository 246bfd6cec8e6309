#pragma once

// The program's string table: user-interface texts by resource id.

#include "platform/WinTypes.h"

#include <QIcon>
#include <QString>

// The text with resource id `id`; empty when there is none.
QString LoadResString(UINT id);
// A command's prompt string is "status-bar text\ntool tip"; these return one
// part each (the tool tip falls back to the status text).
QString ResStatusText(UINT id);
QString ResToolTip(UINT id);
// The icon of a command, tool or bar toggle; a null icon when it has none.
QIcon ResIcon(UINT id);
// Makes the compiled-in images available (the library holding them is
// static, so nothing else would pull them in). Safe to call more than once.
void InitResources();
