// The program: the application object, the windows of the run, the message
// loop until the main window closes.

#include <QApplication>

#include <csignal>

#include "BrenvikForm.h"

int main(int argc, char *argv[]) {
    // A file-size limit must end a write with "Disk full" instead of killing
    // the program.
    std::signal(SIGXFSZ, SIG_IGN);

    QApplication application(argc, argv);
    // Names the program to the desktop (task bar grouping); deliberately not
    // the display name, which Qt would append to every window title.
    QApplication::setApplicationName(QStringLiteral("Brenvik"));

    BrenvikRun run;
    run.mainWindow().show();
    return QApplication::exec();
}
