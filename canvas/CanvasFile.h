#pragma once

// Saving the picture to a file: PNG, or BMP when the name ends in ".bmp".
// The file is written beside its final name and then put in its place, so a
// failed save leaves no half-written file and an earlier file untouched.

#include <QImage>
#include <QString>

// TRUE when `image` was written to `path`; otherwise FALSE with the reason,
// in the program's words, in `error`.
bool SaveCanvasImage(const QImage &image, const QString &path, QString *error);
