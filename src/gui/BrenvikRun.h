#pragma once
// The composition root of the program: it creates the windows of one run,
// hands them to one another and takes them down in the right order.

#include <QString>

#include <memory>
#include <string>

#include "core/db/ContactDatabase.h"
#include "core/db/StartFile.h"
#include "gui/DataFolder.h"

class TAboutBrenvik;
class TAlBl;
class TForm1;
class TfmSearch;

// The windows of one run of the program, created in start-up order after the
// main window and destroyed in reverse order when the run ends.
class BrenvikRun {
public:
    // `databaseName` and `dataFolder` as for the main window.
    explicit BrenvikRun(const std::string &databaseName = brenvik::DefaultDatabaseName,
                        const QString &dataFolder = brenvik::gui::dataFolderPath());
    BrenvikRun(const brenvik::StartDatabase &start, const QString &dataFolder);
    ~BrenvikRun();
    BrenvikRun(const BrenvikRun &) = delete;
    BrenvikRun &operator=(const BrenvikRun &) = delete;

    TForm1 &mainWindow() { return *Form1; }
    TAboutBrenvik &aboutBox() { return *AboutBrenvik; }
    TAlBl &transparencyDialog() { return *AlBl; }
    TfmSearch &searchDialog() { return *fmSearch; }

private:
    // The About box, created hidden after the main window.
    void CreateAboutBox();
    // The transparency dialog, created hidden after the About box; its
    // creation restores the main window's transparency from `dataFolder`.
    void CreateTransparencyDialog(const QString &dataFolder);

    // Members are destroyed in reverse order of declaration, which is the
    // reverse order of creation: the transparency dialog saves its state
    // before the main window saves its settings. The dialogs are children of
    // the main window and must go before it.
    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TAboutBrenvik> AboutBrenvik;
    std::unique_ptr<TAlBl> AlBl;
    std::unique_ptr<TfmSearch> fmSearch;
};
