#include "gui/ErrorBox.h"

#include <QLabel>
#include <QMessageBox>

#include "core/base/IoError.h"

namespace brenvik::gui {

namespace {

MessageSink &sink() {
    static MessageSink current;
    return current;
}

// The caption of both boxes is the program's title, whatever the process
// happens to be called.
const QString BoxTitle = QStringLiteral("Brenvik");

void show(ShownMessage::Kind kind, const QString &text) {
    if (sink()) {
        sink()({kind, text});
        return;
    }
    QMessageBox box(kind == ShownMessage::Kind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, BoxTitle, text,
                    QMessageBox::Ok);
    // Qt leaves the picture of the error icon unnamed.
    if (auto *icon = box.findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label")))
        icon->setAccessibleName(kind == ShownMessage::Kind::Error ? QStringLiteral("Ошибка") : QString());
    box.exec();
}

} // namespace

void setMessageSink(MessageSink newSink) {
    sink() = std::move(newSink);
}

void showErrorBox(const QString &message) {
    show(ShownMessage::Kind::Error, QString::fromStdString(withFullStop(message.toStdString())));
}

void showError(const std::exception &error) {
    showErrorBox(QString::fromUtf8(error.what()));
}

void showPlainMessage(const QString &text) {
    show(ShownMessage::Kind::Plain, text);
}

bool guarded(const std::function<void()> &body) {
    try {
        body();
        return true;
    } catch (const std::exception &error) {
        showError(error);
    } catch (...) {
        showErrorBox(QStringLiteral("Unknown error"));
    }
    return false;
}

} // namespace brenvik::gui
