#pragma once
// Helpers shared by the window tests.

#include <QString>

#include <optional>

#include "ScopedEnv.h"

class QWidget;

namespace brenvik::test {

// For its lifetime, PATH holds only `bin` (so only the stand-ins a test puts
// there for the desktop's helpers are found) and, when given, XDG_DATA_HOME
// is `dataHome` (so nothing of the user's own desktop is touched).
class ScopedDesktop {
public:
    explicit ScopedDesktop(const QString &bin, const std::optional<QString> &dataHome = std::nullopt);

private:
    ScopedEnv path_;
    std::optional<ScopedEnv> dataHome_;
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

} // namespace brenvik::test
