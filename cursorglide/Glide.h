#pragma once

// The glide itself, over a clock and a cursor handed in, so that it can be
// exercised without a display and without waiting. MoveMouse runs it over
// the X pointer and a steady millisecond clock.

#include "cursorglide/CursorGlide.h"

#include <cstdint>

namespace cursorglide
{

// What a glide reads and moves.
class GlideDevice
{
public:
    virtual ~GlideDevice() = default;
    // A millisecond tick count; it may wrap around.
    virtual std::uint32_t TickCount() = 0;
    virtual void GetCursor(int *x, int *y) = 0;
    virtual void SetCursor(int x, int y) = 0;
};

// number * numerator / denominator with a 64-bit intermediate, rounded to
// the nearest integer (halves away from zero); -1 when the denominator is 0
// or the result does not fit in an int.
int MulDiv(int number, int numerator, int denominator);

// Moves the device's cursor from where it is to (x, y): the position follows
// the time elapsed since the start along the straight line, the last point
// set is exactly (x, y), and the loop never pauses. Returns 1 at the target,
// 0 when `callback` returned 0 for a step.
BOOL Glide(GlideDevice &device, int x, int y, int speed, MoveMouseCallback callback, LPARAM data);

} // namespace cursorglide
