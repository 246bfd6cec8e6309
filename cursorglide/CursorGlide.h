#pragma once

// The cursor glide library: one function, MoveMouse, that moves the mouse
// cursor from where it is to a screen point along a straight line at a given
// speed, so that the movement can be followed by eye.
//
// The program does not link against the library: it loads
// kCursorGlideLibrary from its own folder when a peer asks to move this
// user's cursor, looks up kMoveMouseExport as a MoveMouseFunction, calls it
// and unloads the library again. This header only gives both sides the same
// types.

#include "platform/WinTypes.h"

#include <cstdint>


extern "C" {

// Called after every cursor step with the point the cursor was just set to;
// returns non-zero to let the glide go on, zero to stop it.
typedef BOOL (*MoveMouseCallback)(int x, int y, LPARAM data);

// Glides the cursor to (x, y) at `speed` pixels per second and returns when
// it is there (1) or when `callback` (may be null) stopped it (0). Blocks the
// calling thread, busy, for the whole glide. Without an X display it does
// nothing and returns 1.
__attribute__((visibility("default"))) BOOL MoveMouse(int x, int y, int speed, MoveMouseCallback callback,
                                                      LPARAM data);

typedef BOOL (*MoveMouseFunction)(int x, int y, int speed, MoveMouseCallback callback, LPARAM data);
}

// File name of the library in the program's folder, and its export.
inline constexpr const char *kCursorGlideLibrary = "libVCursorGlide.so";
inline constexpr const char *kMoveMouseExport = "MoveMouse";
