#include "gui/SecretClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace brenvik::gui {

SecretClipboard::SecretClipboard(QObject *parent) : QObject(parent), expiry_(new QTimer(this)) {
    setObjectName(QStringLiteral("SecretClipboard"));
    expiry_->setObjectName(QStringLiteral("SecretExpiry"));
    expiry_->setSingleShot(true);
    connect(expiry_, &QTimer::timeout, this, [this] {
        if (clearIfHeld())
            emit cleared();
    });
}

SecretClipboard::~SecretClipboard() {
    // Otherwise the desktop's clipboard manager takes the contents over when
    // the program that owns them ends, and the password outlives it.
    clearIfHeld();
}

void SecretClipboard::copy(const QString &secret) {
    auto *data = new QMimeData;
    data->setText(secret);
    data->setData(QLatin1String(ManagerHintFormat), ManagerHintSecret);
    QGuiApplication::clipboard()->setMimeData(data);
    secret_ = secret;
    expiry_->start(KeptFor);
}

bool SecretClipboard::holdsSecret() const {
    if (secret_.isNull() || !qGuiApp)
        return false;
    // The same digits copied since without the mark (from a text field, from
    // another program) are the user's own copy, and stay.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data && data->data(QLatin1String(ManagerHintFormat)) == ManagerHintSecret && data->text() == secret_;
}

bool SecretClipboard::clearIfHeld() {
    const bool held = holdsSecret();
    if (held)
        QGuiApplication::clipboard()->clear();
    secret_.clear();
    expiry_->stop();
    return held;
}

} // namespace brenvik::gui
