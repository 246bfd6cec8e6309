#pragma once

// Dialogs laid out the way their templates give them: positions and sizes in
// dialog units, turned into pixels at one fixed scale so that the Japanese
// texts fit on every desktop.

#include <QRect>
#include <QSize>

namespace vdlg
{

constexpr int kPixelsPerUnit = 2;

constexpr QRect Rect(int x, int y, int w, int h)
{
    return QRect(x * kPixelsPerUnit, y * kPixelsPerUnit, w * kPixelsPerUnit, h * kPixelsPerUnit);
}

constexpr QSize Size(int w, int h)
{
    return QSize(w * kPixelsPerUnit, h * kPixelsPerUnit);
}

} // namespace vdlg
