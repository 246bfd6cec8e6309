#pragma once

// Vok3 --render-recording FILE OUT.png [--frames DIR --every SECONDS]: plays
// a session's recording with no window and writes the picture it ends with,
// and with --frames a numbered PNG of the canvas every SECONDS of the
// recording's time (a time-lapse).

#include <QStringList>

// Whether the command line asks for a rendering (checked before anything
// that needs a screen is made).
bool WantsRenderRecording(int argc, char **argv);
// Renders as the arguments (without the program's name) say; the exit code.
// What went wrong goes to standard error.
int RenderRecording(const QStringList &arguments);
