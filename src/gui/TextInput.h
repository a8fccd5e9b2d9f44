#pragma once
// Text fields whose text goes into a record: records hold code page 1251, so
// the fields refuse what that code page cannot hold instead of changing it.

#include <QValidator>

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

} // namespace brenvik::gui
