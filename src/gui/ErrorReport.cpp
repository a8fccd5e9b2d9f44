#include "gui/ErrorReport.h"

#include <QCoreApplication>
#include <QTimer>

#include "gui/ErrorBox.h"

namespace brenvik::gui {

namespace {

// Often enough that a failure shows without a noticeable delay.
constexpr std::chrono::milliseconds LaunchCheckInterval{25};

// Looks at a launcher from the event loop until its outcome is known, shows
// the failure message if it failed, and then goes.
class LaunchWatch : public QObject {
public:
    LaunchWatch(StartedProgram launcher, QString failureMessage, std::chrono::steady_clock::duration patience)
        : QObject(QCoreApplication::instance()), launcher_(std::move(launcher)),
          failureMessage_(std::move(failureMessage)), patience_(patience) {
        setObjectName(QStringLiteral("LaunchWatch"));
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            const LinkOutcome outcome = linkOutcome(launcher_, patience_);
            if (outcome == LinkOutcome::Pending)
                return;
            timer->stop();
            deleteLater();
            if (outcome == LinkOutcome::Failed)
                showPlainMessage(failureMessage_);
        });
        timer->start(LaunchCheckInterval);
    }

private:
    StartedProgram launcher_;
    QString failureMessage_;
    std::chrono::steady_clock::duration patience_;
};

} // namespace

void openMail(const MailLink &link, const QString &failureMessage, std::chrono::steady_clock::duration patience) {
    StartedProgram launcher = openWithDesktop(encodedLink(link));
    if (!launcher.started()) {
        showPlainMessage(failureMessage);
        return;
    }
    new LaunchWatch(std::move(launcher), failureMessage, patience);
}

void sendErrorReport() {
    openMail(errorReportMailLink(), QStringLiteral("Авто метод потерпел неудачу."));
}

} // namespace brenvik::gui
