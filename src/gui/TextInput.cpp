#include "gui/TextInput.h"

#include "core/base/Cp1251.h"

namespace brenvik::gui {

QValidator::State Cp1251Validator::validate(QString &input, int &) const {
    for (const char32_t codePoint : input.toUcs4())
        if (!cp1251CanEncode(codePoint))
            return Invalid;
    return Acceptable;
}

std::optional<std::string> fieldBytes(const QString &text) {
    return utf8ToCp1251(text.toStdString());
}

} // namespace brenvik::gui
