// The program: the application object, the windows of the run, the message
// loop until the main window closes.

#include <QApplication>

#include <csignal>

#include "gui/BrenvikForm.h"
#include "gui/BrenvikRun.h"
#include "gui/CommandLine.h"
#include "gui/Pictures.h"
#include "gui/Translation.h"

int main(int argc, char *argv[]) {
    // A file-size limit must end a write with "Disk full" instead of killing
    // the program.
    std::signal(SIGXFSZ, SIG_IGN);

    QApplication application(argc, argv);
    // Names the program to the desktop (task bar grouping); deliberately not
    // the display name, which Qt would append to every window title.
    QApplication::setApplicationName(QStringLiteral("Brenvik"));
    // The desktop entry, where Wayland desktops find the program's icon; and
    // the icon itself for the toolkit's own windows (message boxes, the open
    // dialog), ours setting it each for itself.
    QGuiApplication::setDesktopFileName(QStringLiteral("brenvik"));
    QApplication::setWindowIcon(brenvik::gui::programIcon());
    // Before any window exists, so that every text of the toolkit is Russian.
    brenvik::gui::installToolkitTranslation();

    // A file the desktop hands over (the user opened a ".lif" or ".idb") is
    // opened instead of "data.db". Qt has taken its own options out of argv.
    BrenvikRun run(brenvik::gui::StartDatabaseName(argc > 1 ? argv[1] : nullptr));
    run.mainWindow().show();
    return QApplication::exec();
}
