#pragma once

// The settings the canvas view reads. Without a state object (as in the
// tests) they are the settings file's defaults.

#include <QFont>
#include <QString>

struct CanvasSettings {
    int canvasCx = 0;
    int canvasCy = 0;
    int drawLimiter = 0;
    QString trackerFont;
    int trackerSize = 0;
    int autoHideSecs = 0;
    bool trackerUserColor = false;

    static CanvasSettings Current();
};

// The font canvas text is drawn with: `points` at 96 dots per inch and no
// antialiasing, so that every participant paints the same pixels for the
// same face.
// Sizes are held to 1..kMaxCanvasTextPoints.
constexpr int kMaxCanvasTextPoints = 500;
QFont CanvasTextFont(const QString &face, int points);
