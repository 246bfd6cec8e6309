#include "app/CursorGlideLoader.h"

#include "cursorglide/CursorGlide.h"
#include "platform/Library.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace
{

std::mutex g_glideLock; // guards g_glide
std::thread g_glide;
std::atomic<bool> g_gliding{false};

} // namespace

BOOL IsCursorGliding()
{
    return g_gliding ? TRUE : FALSE;
}

void WaitForCursorGlide()
{
    std::lock_guard lock(g_glideLock);
    if (g_glide.joinable())
        g_glide.join();
}

BOOL StartCursorGlide(const QString &folder, int x, int y)
{
    std::lock_guard lock(g_glideLock);
    if (g_gliding)
        return FALSE;
    if (g_glide.joinable())
        g_glide.join(); // the last glide has ended; collect its thread
    vplatform::Library library;
    if (!library.OpenFrom(folder.toStdString(), kCursorGlideLibrary))
        return FALSE;
    auto moveMouse = library.Function<MoveMouseFunction>(kMoveMouseExport);
    if (moveMouse == nullptr)
        return FALSE;
    g_gliding = true;
    // The thread owns the library for the glide's length and unloads it after.
    g_glide = std::thread([library = std::move(library), moveMouse, x, y]() mutable {
        moveMouse(x, y, kCursorGlideSpeed, nullptr, 0);
        library.Close();
        g_gliding = false;
    });
    return TRUE;
}
