#pragma once

// Glides this participant's mouse cursor to a point when another participant
// asks for it, through the cursor glide library loaded by file name. The
// glide runs beside the window, so the program keeps answering meanwhile;
// a request that arrives while a glide is still running is dropped.

#include "platform/WinTypes.h"

#include <QString>

constexpr int kCursorGlideSpeed = 501; // pixels per second

// Starts a glide to (x, y) in screen pixels with the library in `folder`.
// FALSE when a glide is still running, or the library or its function is
// missing (then nothing happens).
BOOL StartCursorGlide(const QString &folder, int x, int y);
// Whether a glide is running now.
BOOL IsCursorGliding();
// Waits until a running glide has ended (at exit and in tests).
void WaitForCursorGlide();
