#pragma once

// Replaying a participant's canvas message with its record from the roster.
// The roster is locked only to copy the record and to write it back: the
// session worker needs the lock for every message it receives, so nothing
// is ever painted under it.

#include "canvas/CanvasPaint.h"
#include "platform/WinTypes.h"

class CCanvasDocument;
class CVPlayer;
class DPM_MESSAGE;

namespace vcanvas
{

// Replays `message` of `sender` on `document` with the sender's roster
// record, and writes back what the message changed in it (pen, last point,
// font). A pen record's secondary colour is spread over every record
// (SpreadSecondary). FALSE, with nothing drawn, when the roster does not
// hold the sender or the message is not a canvas message. `record` gets the
// sender's record as it was replayed with, `mark` where to show its name.
bool ReplayFromRoster(CCanvasDocument &document, const DPM_MESSAGE &message, DPID sender,
                      ReplayMark *mark = nullptr, CVPlayer *record = nullptr);

// One secondary colour for the whole session: the last pen record sets it,
// for every record, the local pen and the committed picture's own record.
void SpreadSecondary(CCanvasDocument &document, COLORREF secondary);

} // namespace vcanvas
