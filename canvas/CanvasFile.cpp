/*
 * Writes one image through a QSaveFile, so the target name changes only at commit. Each failure
 * goes through one lambda that fills `error`, which may be null, and returns FALSE.
 */
#include "canvas/CanvasFile.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

bool SaveCanvasImage(const QImage &image, const QString &path, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error != nullptr)
            *error = QStringLiteral("The picture could not be saved to %1:\n%2").arg(path, why);
        return false;
    };
    if (image.isNull())
        return fail(QStringLiteral("there is no canvas."));
    // Case does not matter: "a.BMP" gives BMP, while "a.jpg" or a name without a suffix gives PNG.
    const QByteArray format = QFileInfo(path).suffix().compare(QStringLiteral("bmp"), Qt::CaseInsensitive) == 0
                                  ? QByteArrayLiteral("bmp")
                                  : QByteArrayLiteral("png");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    QImageWriter writer(&file, format);
    // The canvas without its unused alpha byte: what every viewer expects.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888))) {
        // Drops what was written so far.
        file.cancelWriting();
        return fail(writer.errorString());
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
