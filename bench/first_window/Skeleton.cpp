// The bare skeleton the terminal's first window is measured against: an application object and an
// empty main window, with the same probe as the terminal.
#include "platform/FirstWindowProbe.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::installFirstWindowProbe();
    QMainWindow window;
    window.resize(420, 113);
    window.show();
    return app.exec();
}
