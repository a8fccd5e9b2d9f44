#pragma once
// Helpers shared by the window tests.

#include <QApplication>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ScopedEnv.h"
#include "gui/ErrorBox.h"

class QAbstractItemView;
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

// What a ProgramFixture makes in its folder.
struct FolderLayout {
    // Whether Data/, the settings folder beside the executable, is made.
    bool settingsFolder = true;
    // The subfolder that stands for XDG_DATA_HOME, where the file types go.
    QString dataHome = QStringLiteral("share");
};

// The base of the tests that run the program over files of their own. Each
// test gets a temporary folder, made the current one (where the database
// lies), with the settings folder Data/ in it, the desktop's files and helpers
// kept there too, and the messages the program shows caught in `shown`
// instead of opening boxes.
class ProgramFixture : public QObject {
protected:
    // Once per test program: closing the main window does not end it, and
    // Qt's own settings (the open dialog's history) go to `configHome`.
    bool setUpProgram();
    // For each test; false when the folder could not be made.
    bool enterFolder(const FolderLayout &layout = {});
    // After the test's windows are gone: the messages go to boxes again, and
    // the environment and the current folder are as before.
    void leaveFolder();
    QString path(const QString &name) const { return dir->filePath(name); }

    QTemporaryDir configHome;
    std::unique_ptr<QTemporaryDir> dir;
    std::vector<gui::ShownMessage> shown;

private:
    QString previousFolder_;
    std::optional<ScopedDesktop> desktop_;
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

// What a list gets of a right click at `at` on its viewport, or of the Menu
// key while it has the focus, as the window system delivers them: the press
// (which selects the row it hits), the context menu event, the release.
// QTest's own clicks bring no context menu event.
void rightClick(QAbstractItemView *list, QPoint at);
void pressMenuKey(QAbstractItemView *list);

// The four fields of the add and edit dialog, and its OK button.
void fillEntry(TfmAddEditEntry *dialog, const QString &nick, const QString &uin, const QString &password,
               const QString &extra);
void pressOk(QDialog *dialog);

} // namespace brenvik::test
