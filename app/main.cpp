// Vok3: paint together on one shared canvas and chat.

#include "app/Vok3App.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    CVok3App app;
    if (!app.InitInstance())
        return app.ExitInstance(1);
    app.OfferInvite(QApplication::arguments());
    const int code = QApplication::exec();
    return app.ExitInstance(code);
}
