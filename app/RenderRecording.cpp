/*
 * Turns a recording into PNG files from the command line: the arguments are checked, the file is
 * loaded, and a player replays it into a document whose picture is saved at the end and, if asked,
 * at regular steps. Failures go through Fail, which prints the text and supplies exit code 1.
 * While the replay runs, g_pAppState points to a local object, so each way out after that has to
 * clear it.
 */
#include "app/RenderRecording.h"

#include "canvas/CanvasDocument.h"
#include "platform/PatternSet.h"
#include "catchup/RecordingPlayer.h"
#include "settings/AppState.h"

#include <QDir>
#include <QImageWriter>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

constexpr const char *kUsage = "usage: Vok3 --render-recording FILE OUT.png [--frames DIR --every SECONDS]\n";

int Fail(const QString &text)
{
    std::fprintf(stderr, "Vok3: %s\n", qPrintable(text));
    return 1;
}

bool SavePng(const QImage &image, const QString &path, QString &error)
{
    QImageWriter writer(path, "png");
    if (writer.write(image))
        return true;
    error = QStringLiteral("%1 could not be written (%2).").arg(path, writer.errorString());
    return false;
}

} // namespace

bool WantsRenderRecording(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--render-recording") == 0)
            return true;
    return false;
}

int RenderRecording(const QStringList &arguments)
{
    QString file, out, framesDir;
    double every = 0;
    // An option that takes values moves i past them, so they are not read as options themselves.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (a == QLatin1String("--render-recording") && i + 2 < arguments.size()) {
            file = arguments[++i];
            out = arguments[++i];
        } else if (a == QLatin1String("--frames") && hasValue) {
            framesDir = arguments[++i];
        } else if (a == QLatin1String("--every") && hasValue) {
            bool ok = false;
            every = arguments[++i].toDouble(&ok);
            // Written as !(every > 0) so that NaN is refused as well, since it fails any
            // comparison.
            if (!ok || !(every > 0))
                return Fail(QStringLiteral("--every takes a number of seconds above 0.\n%1")
                                .arg(QLatin1String(kUsage)));
        } else {
            return Fail(QStringLiteral("unexpected \"%1\".\n%2").arg(a, QLatin1String(kUsage)));
        }
    }
    // An interval of 0 can only mean that --every was absent, so this demands both options or
    // neither.
    if (file.isEmpty() || framesDir.isEmpty() != (every == 0))
        return Fail(QLatin1String(kUsage));

    QString error;
    auto recording = CRecordingPlayer::Load(file, error);
    if (!recording)
        return Fail(error);
    if (!framesDir.isEmpty() && !QDir().mkpath(framesDir))
        return Fail(QStringLiteral("the folder %1 could not be made.").arg(framesDir));

    CVAppState state;
    g_pAppState = &state;
    const QSize size = CRecordingPlayer::CanvasSize(*recording);
    // Copied now because the recording is moved into the player before the flag is needed.
    const bool cutOff = recording->cutOff;
    int code = 0;
    {
        CCanvasDocument document(CPatternSet::LoadBesideProgram());
        document.Create(size.width(), size.height());
        if (!document.HasCanvas()) {
            g_pAppState = nullptr;
            return Fail(document.Problem());
        }
        CRecordingPlayer player(&document, std::move(*recording));
        if (framesDir.isEmpty()) {
            while (player.PlayNext()) {
            }
        } else {
            // Rounded to whole milliseconds: 0.5 gives 500, while 0.0001 gives 0, which the loop
            // raises to 1 so that time still advances.
            const auto stepMs = static_cast<std::int64_t>(std::llround(every * 1000.0));
            int frame = 0;
            for (std::int64_t at = 0;; at += std::max<std::int64_t>(stepMs, 1)) {
                player.PlayUntil(at);
                const QString path = QDir(framesDir).filePath(
                    QStringLiteral("frame-%1.png").arg(++frame, 5, 10, QLatin1Char('0')));
                // Saved before the end is tested, so the last frame shows the finished picture.
                if (!SavePng(document.Shown(), path, error)) {
                    code = Fail(error);
                    break;
                }
                if (player.AtEnd())
                    break;
            }
        }
        // Skipped after a failed frame, whose exit code then stands.
        if (code == 0 && !SavePng(document.Shown(), out, error))
            code = Fail(error);
    }
    g_pAppState = nullptr;
    // A recording that was cut off earns a notice, but the exit code stays 0.
    if (code == 0 && cutOff)
        std::fprintf(stderr, "Vok3: %s ends inside an entry; rendered up to its last whole entry.\n",
                     qPrintable(file));
    return code;
}
