#include "cursorglide/Glide.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace cursorglide
{

namespace
{

// product / divisor rounded to the nearest integer, halves away from zero.
// The divisor is not 0, and |product| + |divisor| / 2 stays below 2^63.
std::int64_t RoundedDivide(std::int64_t product, std::int64_t divisor)
{
    if (divisor < 0) {
        product = -product;
        divisor = -divisor;
    }
    // Add (or take away) half the divisor so that the truncating division
    // rounds instead.
    const std::int64_t half = divisor / 2;
    return (product >= 0 ? product + half : product - half) / divisor;
}

} // namespace

int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    const std::int64_t result = RoundedDivide(static_cast<std::int64_t>(number) * numerator, denominator);
    if (result > std::numeric_limits<int>::max() || result < -std::numeric_limits<int>::max())
        return -1;
    return static_cast<int>(result);
}

BOOL Glide(GlideDevice &device, int x, int y, int speed, MoveMouseCallback callback, LPARAM data)
{
    int x0 = 0;
    int y0 = 0;
    device.GetCursor(&x0, &y0);
    // 64-bit differences and squares in floating point: a far target must not
    // overflow anything. The length is truncated towards zero.
    const std::int64_t dx = static_cast<std::int64_t>(x) - x0;
    const std::int64_t dy = static_cast<std::int64_t>(y) - y0;
    const double fx = static_cast<double>(dx);
    const double fy = static_cast<double>(dy);
    const double length = std::sqrt(fx * fx + fy * fy);
    const int distance =
        length >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                        : static_cast<int>(length);
    // Milliseconds for the whole glide; -1 for speed 0 and 0 or less for a
    // negative speed or no distance, so that the cursor jumps at once.
    const int duration = MulDiv(1000, distance, speed);

    const std::uint32_t start = device.TickCount();
    for (;;) {
        // Unsigned difference, read as signed: right across the tick count's
        // wrap-around.
        const auto elapsed = static_cast<std::int32_t>(device.TickCount() - start);
        int px = x;
        int py = y;
        if (elapsed < duration) {
            // dx * elapsed / duration, rounded, in 64 bits: the point lies
            // between the start and the target, so it fits in an int.
            px = static_cast<int>(x0 + RoundedDivide(dx * elapsed, duration));
            py = static_cast<int>(y0 + RoundedDivide(dy * elapsed, duration));
        }
        device.SetCursor(px, py);
        if (callback != nullptr && callback(px, py, data) == 0)
            return 0;
        if (elapsed >= duration)
            return 1;
    }
}

} // namespace cursorglide
