/*
 * Creates the main window first, because each dialog takes it as an argument, then gives it a
 * plain pointer to every dialog as soon as that dialog exists. The destructor withdraws each
 * pointer before deleting its dialog, so the main window never holds a dangling one.
 */
#include "gui/BrenvikRun.h"

#include "gui/AboutForm.h"
#include "gui/AlphaBlend.h"
#include "gui/BrenvikForm.h"
#include "gui/uSearch.h"

BrenvikRun::BrenvikRun(const std::string &databaseName, const QString &dataFolder)
    : BrenvikRun(brenvik::StartDatabase{databaseName, std::nullopt}, dataFolder) {}

BrenvikRun::BrenvikRun(const brenvik::StartDatabase &start, const QString &dataFolder) {
    Form1 = std::make_unique<TForm1>(start, dataFolder);
    CreateAboutBox();
    CreateTransparencyDialog(dataFolder);
    fmSearch = std::make_unique<TfmSearch>(Form1->database(), Form1.get());
    Form1->setSearchDialog(fmSearch.get());
}

BrenvikRun::~BrenvikRun() {
    // The last created first, each while the main window still exists; the
    // transparency dialog saves its state as it goes.
    Form1->setSearchDialog(nullptr);
    // Deleting a child widget also takes it off its parent's list, so Form1, destroyed last as a
    // member, does not delete it again.
    fmSearch.reset();
    Form1->setTransparencyDialog(nullptr);
    AlBl.reset();
    Form1->setAboutBox(nullptr);
    AboutBrenvik.reset();
}

void BrenvikRun::CreateAboutBox() {
    AboutBrenvik = std::make_unique<TAboutBrenvik>(Form1.get());
    Form1->setAboutBox(AboutBrenvik.get());
}

void BrenvikRun::CreateTransparencyDialog(const QString &dataFolder) {
    AlBl = std::make_unique<TAlBl>(Form1.get(), dataFolder);
    Form1->setTransparencyDialog(AlBl.get());
}
