#pragma once
// Text fields whose text goes into a record: records hold code page 1251, so
// the fields refuse what that code page cannot hold instead of changing it,
// and they say so when they refuse something.

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QValidator>

#include <functional>
#include <optional>
#include <string>

namespace brenvik::gui {

// Accepts a text only when every character has a byte in code page 1251;
// typing or pasting anything else into the field is refused.
class Cp1251Validator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};

// The record bytes of a field's text, or nothing when a character has none.
std::optional<std::string> fieldBytes(const QString &text);

// The beep of a refused input. With a sink set, the sink is called instead
// of the sound (tests count beeps); an empty sink brings back the sound.
void setBeepSink(std::function<void()> sink);
void beep();

// Why a field refuses `offered` put in place of `replaced` of its `length`
// characters: the first character that code page 1251 has no byte for,
// among those that fit (only when `codePage1251`), or the limit cutting
// `offered` short. Nothing when it takes all of it.
std::optional<QString> refusalOf(const QString &offered, qsizetype length, qsizetype replaced, int maxLength,
                                 bool codePage1251);

// A single-line field of a record that never refuses input silently: a
// character that code page 1251 has no byte for (where the field holds
// text), and whatever goes past the field's limit of characters, typed,
// pasted (by key, by its menu, by the middle button) or dropped, beep and
// bring up a short hint by the field, for instance «Символ "é" нельзя
// сохранить в базе». What the field takes is as without the hint: nothing of
// a text with such a character, the first characters that fit of a longer
// one.
class RecordField : public QLineEdit {
public:
    enum class Characters { CodePage1251, Any };
    RecordField(QWidget *parent, int maxLength, Characters characters);

    // The hint by the field, shown for a few seconds after a refusal and
    // hidden when the field loses the focus.
    QLabel *hint() const { return hint_; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Judges `offered` as it is about to go in place of `replaced`
    // characters of a text of `length`.
    void offer(const QString &offered, qsizetype length, qsizetype replaced);
    void offer(const QString &offered, bool replacesSelection);
    void refuse(const QString &why);

    Characters characters_;
    QPointer<QLabel> hint_;
    QTimer hintTimer_;
};

} // namespace brenvik::gui
