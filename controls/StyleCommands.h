#pragma once

// What the main window does for the pen-style bar and the colour box:
// creating both, the style list's choice, the pen and brush buttons, the
// mask button, sending the local pen record to everyone, and showing the
// local pen in the colour box again. The frame's command handlers call
// these after their own check that the canvas view exists.

#include "platform/WinTypes.h"

#include <functional>

class CPatternSet;
class CVClrBox;
class QAction;
class QMainWindow;
class QWidget;
class CVMessageSink;
class CVPenData;
class CVToolBar;

namespace vstyle
{

// Width of the pen-style bar's style list, in pixels.
constexpr int kStyleListWidth = 125;

// Builds the pen-style bar with the frame's command actions (`actionFor`
// gives the action of a command id) and the patterns of the "patterns"
// folder next to the program, and puts it in the frame's top bar area; null
// when it cannot be built.
CVToolBar *CreatePenStyleBar(QMainWindow *frame, const std::function<QAction *(UINT)> &actionFor,
                             const CPatternSet *patterns);
// Creates the colour box owned by `frame`, not shown yet; null when it
// cannot be made.
CVClrBox *CreateColorBox(QWidget *frame);
// Puts the box's top-left corner at the centre of the frame's client area and
// shows it, as a tool window of the frame that stays above it. Called once
// the frame is shown at its final size.
void PlaceColorBox(CVClrBox *box, QWidget *frame);
// Changes the local participant's pen under the roster lock, since the
// session engine's worker copies the local record.
void ChangeLocalPen(const std::function<void(CVPenData &)> &change);

// A list value into the pen: in pen mode the line style (0-4) or pattern
// (100 + n); in brush mode 0 for a solid fill and p (1-6) for hatch p - 1.
// FALSE, and the pen unchanged, for "nothing selected" (-2) and for a value
// the current mode's list cannot hold.
BOOL ApplyStyleValue(int value, CVPenData &pen);

// The local pen's record to every participant through `engine`. FALSE when
// there is no engine or it refused (no session open).
BOOL SendPenData(CVMessageSink *engine);

// The style command (399): the bar's selection into the local pen, then
// the record goes out. Nothing happens without a selection.
void OnPenStyle(const CVToolBar *bar, CVMessageSink *engine);
// Pen (32792) or brush (32793): which half the bar shows and edits; the bar
// refills its list. Not sent.
void OnPenOrBrush(UINT id, CVToolBar *bar);
// Mask (32796): flips the local pen's mask, and the record goes out.
void OnMask(CVMessageSink *engine);

} // namespace vstyle
