// The program: its own options, the application object, the windows of the
// run, the message loop until the main window closes.

#include <QApplication>

#include <csignal>
#include <iostream>

#include "gui/BrenvikForm.h"
#include "gui/BrenvikRun.h"
#include "gui/CommandLine.h"
#include "gui/DataFolder.h"
#include "gui/Handover.h"
#include "gui/Pictures.h"
#include "gui/Translation.h"

namespace {

constexpr int ExitUsage = 2;

} // namespace

int main(int argc, char *argv[]) {
    // Before the application object, which would need a display.
    switch (brenvik::gui::earlyAction(argc, argv)) {
    case brenvik::gui::EarlyAction::Help:
        std::cout << brenvik::gui::usageText();
        return 0;
    case brenvik::gui::EarlyAction::Version:
        std::cout << brenvik::gui::versionText();
        return 0;
    case brenvik::gui::EarlyAction::Run:
        break;
    }

    // A file-size limit must end a write with "Disk full" instead of killing
    // the program.
    std::signal(SIGXFSZ, SIG_IGN);

    QApplication application(argc, argv);
    // Qt has taken its own options out of argv; what is left is ours.
    const brenvik::gui::StartArguments arguments = brenvik::gui::startArguments(argc, argv);
    if (arguments.error) {
        std::cerr << "brenvik: " << *arguments.error << "\nTry 'brenvik --help' for more information.\n";
        return ExitUsage;
    }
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

    // One program per user, settings folder and display: a later start hands
    // its file to the copy that runs and ends. Where that copy does not
    // answer, this one goes on alone.
    const QString settingsFolder = brenvik::gui::dataFolderPath();
    brenvik::gui::Handover handover(settingsFolder);
    if (handover.passOn(arguments.file))
        return 0;
    // Only the first copy writes the settings at exit.
    const brenvik::gui::SettingsFolderLock settingsLock(settingsFolder);

    // A file the desktop hands over (the user opened a ".lif" or ".idb") is
    // opened instead of the default database.
    BrenvikRun run(brenvik::gui::StartDatabaseFor(arguments.file), settingsFolder);
    run.mainWindow().show();
    handover.serve([&run](const brenvik::gui::Handover::Request &file) { run.mainWindow().takeHandover(file); });
    const int status = QApplication::exec();
    // The windows go next; a request that comes while they close waits.
    handover.serve({});
    return status;
}
