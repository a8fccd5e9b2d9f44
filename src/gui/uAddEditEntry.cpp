#include "gui/uAddEditEntry.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include <algorithm>
#include <optional>
#include <string>

#include "core/base/IoError.h"
#include "core/base/StrToInt.h"
#include "gui/ErrorBox.h"
#include "gui/Pictures.h"
#include "gui/TextInput.h"
#include "gui/WindowBehaviours.h"

using namespace brenvik;
using namespace brenvik::gui;

namespace brenvik::gui {

namespace {

QString decimalSeparator() {
    // Read at each key so that a change of the locale takes effect at once.
    const QString separator = QLocale().decimalPoint();
    return separator.isEmpty() ? QStringLiteral(".") : separator;
}

} // namespace

bool numericKeyFilter(QLineEdit *field, QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
        return false;
    case Qt::Key_Backspace:
        // Plain Backspace is a character the field may take; with Ctrl it
        // types a control character, which is dropped like the others.
        return event->modifiers().testFlag(Qt::ControlModifier);
    default:
        break;
    }
    const QString text = event->text();
    // Keys below Key_Escape are character keys even where the platform
    // leaves the text of a Ctrl chord empty; the others (cursor keys, Home,
    // End, Shift+Insert, Ctrl+Insert) type nothing and pass.
    if (text.isEmpty() && event->key() >= Qt::Key_Escape)
        return false;
    // Chords type control characters or nothing at all: dropped, so neither
    // the field's own shortcuts (Ctrl+C, Ctrl+V, Ctrl+Z, Ctrl+A) nor a stray
    // Alt+letter reach it. Mnemonics are matched before the key gets here.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return true;
    if (text.size() == 1 && text[0] >= u'0' && text[0] <= u'9')
        return false;
    if (text == QLatin1String(",") || text == QLatin1String(".")) {
        const QString separator = decimalSeparator();
        if (!field->text().contains(separator))
            field->insert(separator);
        return true;
    }
    return true;
}

} // namespace brenvik::gui

namespace {

QLabel *makeLabel(QWidget *parent, const char *name, const QString &caption, int left, int top, int width, int height) {
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    // The designed size fits the designed font; where the desktop's font
    // runs larger the label grows to its text instead of cutting it.
    const QSize needed = label->sizeHint();
    label->setGeometry(left, top, std::max(width, needed.width()), std::max(height, needed.height()));
    return label;
}

template <class Edit = QLineEdit, class... Args>
Edit *makeEdit(QWidget *parent, const char *name, int left, int top, int width, int height, Args... args) {
    auto *edit = new Edit(parent, args...);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(left, top, width, height);
    return edit;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, int left, int top) {
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, top, 91, 25);
    return button;
}

constexpr int FieldLimit = 25;

} // namespace

TfmAddEditEntry::TfmAddEditEntry(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("fmAddEditEntry"));
    setWindowIcon(programIcon());
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setFixedSize(367, 156);

    laCPU = makeLabel(this, "laCPU", QStringLiteral("Ник контакта:"), 12, 16, 72, 13);
    laOS = makeLabel(this, "laOS", QStringLiteral("UIN:"), 188, 16, 22, 13);
    laRAMSpace = makeLabel(this, "laRAMSpace", QStringLiteral("Пароль:"), 12, 64, 41, 13);
    Label1 = makeLabel(this, "Label1", QStringLiteral("Доплнительно:"), 188, 64, 77, 13);

    // The text fields go into the record as code page 1251. The number
    // fields are filtered by key instead; what is pasted into them only has
    // to convert. Each field but the password's takes 25 characters.
    using Characters = RecordField::Characters;
    edCPU = makeEdit<RecordField>(this, "edCPU", 12, 32, 173, 21, FieldLimit, Characters::CodePage1251);
    Edit1 = makeEdit<RecordField>(this, "Edit1", 192, 32, 169, 21, FieldLimit, Characters::Any);
    MaskEdit1 = makeEdit(this, "MaskEdit1", 12, 80, 173, 21);
    edOS = makeEdit<RecordField>(this, "edOS", 192, 80, 169, 21, FieldLimit, Characters::CodePage1251);
    // Each label names the field below it.
    laCPU->setBuddy(edCPU);
    laOS->setBuddy(Edit1);
    laRAMSpace->setBuddy(MaskEdit1);
    Label1->setBuddy(edOS);
    // Other keys are dropped without a sound; a screen reader says why.
    Edit1->setAccessibleDescription(QStringLiteral("Только цифры"));
    MaskEdit1->setAccessibleDescription(QStringLiteral("Только цифры"));
    Edit1->installEventFilter(this);
    MaskEdit1->installEventFilter(this);

    btOk = makeButton(this, "btOk", QStringLiteral("ОК"), 86, 122);
    btCancel = makeButton(this, "btCancel", QStringLiteral("Отмена"), 190, 122);
    btOk->setDefault(true);
    connect(btOk, &QPushButton::clicked, this, &TfmAddEditEntry::btOkClick);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Nickname, note, the buttons, then password and UIN: not the visual order.
    setTabOrder(edCPU, edOS);
    setTabOrder(edOS, btOk);
    setTabOrder(btOk, btCancel);
    setTabOrder(btCancel, MaskEdit1);
    setTabOrder(MaskEdit1, Edit1);
    edCPU->setFocus();
}

void TfmAddEditEntry::setVisible(bool visible) {
    if (visible && !isVisible() && parentWidget())
        centreFrameOn(this, parentWidget()->window()->frameGeometry().center());
    QDialog::setVisible(visible);
}

void TfmAddEditEntry::setFields(const QString &nick, const QString &uin, const QString &password,
                                const QString &extra) {
    edCPU->setText(nick);
    Edit1->setText(uin);
    MaskEdit1->setText(password);
    edOS->setText(extra);
}

bool TfmAddEditEntry::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (watched == Edit1)
            return Edit1KeyPress(key);
        if (watched == MaskEdit1)
            return MaskEdit1KeyPress(key);
    }
    return QDialog::eventFilter(watched, event);
}

bool TfmAddEditEntry::Edit1KeyPress(QKeyEvent *event) {
    return numericKeyFilter(Edit1, event);
}

bool TfmAddEditEntry::MaskEdit1KeyPress(QKeyEvent *event) {
    return numericKeyFilter(MaskEdit1, event);
}

void TfmAddEditEntry::btOkClick() {
    // The fields are converted in record order, so of two bad numbers the
    // UIN is the one reported. The dialog closes only when all of them
    // convert; otherwise it stays open with the typing and the field at
    // fault focused.
    QLineEdit *atFault = nullptr;
    TContactEntry record;
    const auto textField = [&atFault](QLineEdit *field, ShortString25 &into) {
        atFault = field;
        const std::optional<std::string> bytes = fieldBytes(field->text());
        if (!bytes)
            throw BrenvikError("'" + field->text().toStdString() + "' holds a character that cannot be stored");
        into.assign(*bytes); // keeps the first 25 characters
    };
    const auto numberField = [&atFault](QLineEdit *field) {
        atFault = field;
        return StrToInt(field->text().toStdString());
    };
    const bool converted = guarded([&] {
        textField(edCPU, record.Nick);
        record.UIN = numberField(Edit1);
        record.Password = numberField(MaskEdit1);
        textField(edOS, record.Extra);
    });
    if (!converted) {
        if (atFault)
            atFault->setFocus();
        return;
    }
    record_ = record;
    accept();
}
