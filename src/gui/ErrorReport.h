#pragma once
// Opening a prepared mail to the program's maker, and the error report of
// the main window's Help menu.

#include <QString>

#include <chrono>

#include "core/desktop/MailLink.h"

namespace brenvik::gui {

// Hands the link to the desktop's mail program and returns at once. When the
// desktop cannot take it (the launcher cannot be started, or ends with a
// failure within `patience`), `failureMessage` shows in the plain message
// box: at once, or from the event loop once the launcher has ended.
void openMail(const MailLink &link, const QString &failureMessage,
              std::chrono::steady_clock::duration patience = LauncherPatience);

// "Сообщить об ошибке": a new mail with the error report's subject and body.
void sendErrorReport();

} // namespace brenvik::gui
