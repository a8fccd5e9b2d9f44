#include "gui/ErrorBox.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSpacerItem>

#include "core/base/IoError.h"

namespace brenvik::gui {

namespace {

MessageSink &sink() {
    // Built on the first call, so a sink can be set without depending on the order of static
    // initialisation.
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
    // A short message makes a box narrower than its caption with the window
    // manager's icon and buttons beside it, and the caption is cut to
    // "Br… ik". Title bars use a bold face, often larger than the box's.
    QFont captionFont = box.font();
    captionFont.setBold(true);
    const QFontMetrics caption(captionFont);
    const int captionRoom = caption.horizontalAdvance(BoxTitle) * 3 / 2 + 8 * caption.height();
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(captionRoom, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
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
