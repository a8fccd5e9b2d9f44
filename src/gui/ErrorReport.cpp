#include "gui/ErrorReport.h"

#include "core/MailLink.h"
#include "gui/ErrorBox.h"

namespace brenvik::gui {

void openMail(const MailLink &link, const QString &failureMessage) {
    if (!openWithDesktop(encodedLink(link)))
        showPlainMessage(failureMessage);
}

void sendErrorReport() {
    openMail(errorReportMailLink(), QStringLiteral("Авто метод потерпел неудачу."));
}

} // namespace brenvik::gui
