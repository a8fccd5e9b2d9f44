#pragma once
// The main window's open dialog: chooses the database that Open switches to.
// Created when it is first used and kept for the run, so that it remembers
// the last choice and its folder history in memory only.

#include <QFileDialog>

#include <optional>

class OpenDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit OpenDialog(QWidget *owner);

    // Shows the dialog modally, offering the last chosen name again (none the
    // first time: the dialog then starts in the current folder). The chosen
    // file's full name, or nothing when the user cancelled.
    std::optional<QString> Execute();

    void done(int result) override;

private:
    QString lastChosen_;
};
