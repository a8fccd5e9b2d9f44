#pragma once
// Helpers shared by the window tests.

#include <QApplication>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

#include "ScopedEnv.h"

class QDialog;
class QWidget;
class TfmAddEditEntry;

namespace brenvik::test {

// For its lifetime, PATH holds only `bin` (so only the stand-ins a test puts
// there for the desktop's helpers are found) and, when given, XDG_DATA_HOME
// is `dataHome` (so nothing of the user's own desktop is touched) and
// XDG_DATA_DIRS a folder that is not there (so a copy of the program
// installed on this machine is not seen).
class ScopedDesktop {
public:
    explicit ScopedDesktop(const QString &bin, const std::optional<QString> &dataHome = std::nullopt);

private:
    ScopedEnv path_;
    std::optional<ScopedEnv> dataHome_;
    std::optional<ScopedEnv> dataDirs_;
};

// Puts into `bin` an xdg-open that notes its argument count and arguments,
// one a line, in bin/arguments and ends with `status`; none at all for a
// negative status. One that `waits` ends only once the file bin/go exists,
// as a mail program run in the foreground ends when its window is closed.
// Each makes bin/ended as it ends.
void fakeXdgOpen(const QString &bin, int status, bool waits = false);
// What the xdg-open of `bin` noted, empty when it has not run.
QString xdgOpenArguments(const QString &bin);
// Whether a launcher that was handed a link is still being watched.
bool launcherWatched();

// Whether `text` is Russian: Cyrillic letters and no Latin ones (an access
// key's "&" and a shortcut after a tab left out).
bool isRussianText(const QString &text);

// Types each character as a key with that text (QTest::keyClicks takes
// Latin-1 only).
void typeText(QWidget *widget, const QString &text);

// Answers the modal dialog that `trigger` opens with `answer`, which must
// close it. Returns whether a dialog of that kind opened at all.
template <class Dialog>
bool answerModal(const std::function<void()> &trigger, const std::function<void(Dialog *)> &answer) {
    bool opened = false;
    QTimer::singleShot(0, [&] {
        if (auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget())) {
            opened = true;
            answer(dialog);
            // Never leave a test hanging on a dialog the answer left open.
            if (dialog->isVisible())
                dialog->reject();
        }
    });
    trigger();
    // Lets the timer run when the trigger opened nothing.
    QCoreApplication::processEvents();
    return opened;
}

// The four fields of the add and edit dialog, and its OK button.
void fillEntry(TfmAddEditEntry *dialog, const QString &nick, const QString &uin, const QString &password,
               const QString &extra);
void pressOk(QDialog *dialog);

} // namespace brenvik::test
