// Vok3: paint together on one shared canvas and chat.

#include "app/RenderRecording.h"
#include "app/Vok3App.h"

#include <QApplication>

int main(int argc, char **argv)
{
    if (WantsRenderRecording(argc, argv)) {
        // No window: the canvas is drawn off the screen.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication application(argc, argv);
        return RenderRecording(QApplication::arguments().mid(1));
    }
    QApplication application(argc, argv);
    CVok3App app;
    if (!app.InitInstance())
        return app.ExitInstance(1);
    app.OfferInvite(QApplication::arguments());
    const int code = QApplication::exec();
    return app.ExitInstance(code);
}
