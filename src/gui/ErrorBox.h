#pragma once
// The two message boxes of the program, behind one seam so that tests read
// what would have been shown instead of blocking on a modal box.

#include <QString>

#include <exception>
#include <functional>

class QWidget;

namespace brenvik::gui {

struct ShownMessage {
    enum class Kind { Error, Plain };
    Kind kind;
    QString text; // exactly as shown, full stop included
};

// With a sink set, messages go to it and no box opens. An empty sink brings
// back the real boxes.
using MessageSink = std::function<void(const ShownMessage &)>;
void setMessageSink(MessageSink sink);

// The error box: title "Brenvik", critical icon, one OK button, the message
// with the full-stop rule applied.
void showErrorBox(const QString &message);
void showError(const std::exception &error);
// The plain message box: title "Brenvik", the text as given, one OK button.
void showPlainMessage(const QString &text);

// Runs `body` and shows any exception it throws in the error box, so that no
// exception unwinds through Qt. Returns false when one was shown.
bool guarded(const std::function<void()> &body);

} // namespace brenvik::gui
