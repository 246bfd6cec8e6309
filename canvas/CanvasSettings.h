#pragma once

// The settings the canvas view reads, with the defaults the settings file
// gives when it has none (and when the program runs without a state object,
// as the tests do).

#include <QFont>
#include <QString>

struct CanvasSettings {
    int canvasCx = 1600;
    int canvasCy = 1200;
    int drawLimiter = 5;
    QString trackerFont = QStringLiteral("Comic Sans MS");
    int trackerSize = 12;
    int autoHideSecs = 3;
    bool trackerUserColor = true;

    static CanvasSettings Current();
};

// The font canvas text is drawn with: `points` at 96 dots per inch and no
// antialiasing, so that every participant paints the same pixels for the
// same face.
// Sizes are held to 1..kMaxCanvasTextPoints.
constexpr int kMaxCanvasTextPoints = 500;
QFont CanvasTextFont(const QString &face, int points);
