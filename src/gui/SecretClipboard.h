#pragma once
// A password put on the clipboard as password managers put one: marked so
// that clipboard managers keep no copy of it, and taken off again after a
// while and when the program ends, unless something else has been copied
// since.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace brenvik::gui {

class SecretClipboard : public QObject {
    Q_OBJECT
public:
    // How long a copied password stays on the clipboard.
    static constexpr std::chrono::seconds KeptFor{30};
    // The format that tells clipboard managers (Klipper and those that
    // follow it) to keep no history of the contents, and its value.
    static constexpr const char *ManagerHintFormat = "x-kde-passwordManagerHint";
    static constexpr const char *ManagerHintSecret = "secret";

    explicit SecretClipboard(QObject *parent = nullptr);
    // Takes the password off the clipboard if it is still there.
    ~SecretClipboard() override;

    // Puts `secret` on the clipboard as text, marked, and starts the time
    // it may stay there anew.
    void copy(const QString &secret);

signals:
    // The time ran out and the password was still there: it is gone now.
    void cleared();

private:
    // Whether the clipboard still holds the password copied last.
    bool holdsSecret() const;
    // Clears the clipboard if it does, and forgets the password; whether it did.
    bool clearIfHeld();

    QString secret_;
    // Named, so that a test can let the time run out at once.
    QTimer *expiry_;
};

} // namespace brenvik::gui
