#pragma once
// Opening a prepared mail to the program's maker, and the error report of
// the main window's Help menu.

#include <QString>

namespace brenvik {
struct MailLink;
}

namespace brenvik::gui {

// Hands the link to the desktop's mail program; when the desktop cannot take
// it, shows `failureMessage` in the plain message box.
void openMail(const MailLink &link, const QString &failureMessage);

// "Сообщить об ошибке": a new mail with the error report's subject and body.
void sendErrorReport();

} // namespace brenvik::gui
