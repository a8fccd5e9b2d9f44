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

// Whether `text` is Russian: Cyrillic letters and no Latin ones (an access
// key's "&" and a shortcut after a tab left out).
bool isRussianText(const QString &text);

// Types each character as a key with that text (QTest::keyClicks takes
// Latin-1 only).
void typeText(QWidget *widget, const QString &text);

} // namespace brenvik::test
