#include "gui/TextInput.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QToolTip>

#include <algorithm>
#include <utility>

#include "core/base/Cp1251.h"

namespace brenvik::gui {

QValidator::State Cp1251Validator::validate(QString &input, int &) const {
    // UCS-4 joins each surrogate pair into one code point; empty text skips the loop and is
    // accepted.
    for (const char32_t codePoint : input.toUcs4())
        if (!cp1251CanEncode(codePoint))
            return Invalid;
    return Acceptable;
}

std::optional<std::string> fieldBytes(const QString &text) {
    return utf8ToCp1251(text.toStdString());
}

namespace {

std::function<void()> &beepSink() {
    static std::function<void()> sink;
    return sink;
}

// How long a hint stays up after a refusal.
constexpr int HintMilliseconds = 4000;

// Whether a key types its text into a line edit, as Qt's own edits decide:
// a character that prints, not one of Ctrl's chords (Ctrl with Alt is AltGr
// on some keyboards, and types).
bool typesText(const QKeyEvent *event) {
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    const QChar first = text.front();
    return first.isPrint() || first.isHighSurrogate() || first.category() == QChar::Other_Format ||
           first.category() == QChar::Other_PrivateUse;
}

} // namespace

void setBeepSink(std::function<void()> sink) {
    beepSink() = std::move(sink);
}

void beep() {
    if (beepSink())
        beepSink()();
    else
        QApplication::beep();
}

std::optional<QString> refusalOf(const QString &offered, qsizetype length, qsizetype replaced, int maxLength,
                                 bool codePage1251) {
    // What the limit leaves room for is inserted, if all of it can be.
    const qsizetype room = std::max<qsizetype>(0, maxLength - (length - replaced));
    if (codePage1251)
        for (const char32_t codePoint : offered.left(room).toUcs4())
            if (!cp1251CanEncode(codePoint))
                return QStringLiteral("Символ \"%1\" нельзя сохранить в базе").arg(QString::fromUcs4(&codePoint, 1));
    if (offered.size() > room)
        return QStringLiteral("В поле помещается не больше %1 символов").arg(maxLength);
    return std::nullopt;
}

RecordField::RecordField(QWidget *parent, int maxLength, Characters characters)
    : QLineEdit(parent), characters_(characters) {
    setMaxLength(maxLength);
    if (characters == Characters::CodePage1251)
        setValidator(new Cp1251Validator(this));
    hintTimer_.setSingleShot(true);
    hintTimer_.setInterval(HintMilliseconds);
    connect(&hintTimer_, &QTimer::timeout, this, [this] {
        if (hint_)
            hint_->hide();
    });
}

void RecordField::offer(const QString &offered, qsizetype length, qsizetype replaced) {
    if (isReadOnly() || offered.isEmpty())
        return;
    if (const std::optional<QString> why =
            refusalOf(offered, length, replaced, maxLength(), characters_ == Characters::CodePage1251))
        refuse(*why);
}

void RecordField::offer(const QString &offered, bool replacesSelection) {
    offer(offered, text().size(), replacesSelection ? selectedText().size() : 0);
}

void RecordField::refuse(const QString &why) {
    beep();
    if (!hint_) {
        // A window of its own, so that it may stand over the fields below.
        hint_ = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint);
        hint_->setObjectName(QStringLiteral("FieldHint"));
        hint_->setAttribute(Qt::WA_ShowWithoutActivating);
        // In the colours of the program's tool tips.
        hint_->setPalette(QToolTip::palette());
        hint_->setForegroundRole(QPalette::ToolTipText);
        hint_->setBackgroundRole(QPalette::ToolTipBase);
        hint_->setAutoFillBackground(true);
        hint_->setFrameStyle(QFrame::Box | QFrame::Plain);
        hint_->setMargin(2);
    }
    hint_->setText(why);
    hint_->adjustSize();
    hint_->move(mapToGlobal(QPoint(0, height())));
    hint_->show();
    hint_->raise();
    hintTimer_.start();
    // A screen reader says it as the beep sounds.
    QAccessibleEvent alert(hint_.data(), QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void RecordField::keyPressEvent(QKeyEvent *event) {
    if (event->matches(QKeySequence::Paste))
        offer(QGuiApplication::clipboard()->text(), true);
    else if (typesText(event))
        offer(event->text(), true);
    QLineEdit::keyPressEvent(event);
}

void RecordField::inputMethodEvent(QInputMethodEvent *event) {
    offer(event->commitString(), true);
    QLineEdit::inputMethodEvent(event);
}

void RecordField::dropEvent(QDropEvent *event) {
    // A drop goes in at the place it is dropped, the selection left alone.
    if (event->mimeData()->hasText())
        offer(event->mimeData()->text(), false);
    QLineEdit::dropEvent(event);
}

void RecordField::mouseReleaseEvent(QMouseEvent *event) {
    // The middle button pastes the selection of another program, where the
    // desktop has one.
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection())
        offer(QGuiApplication::clipboard()->text(QClipboard::Selection), false);
    QLineEdit::mouseReleaseEvent(event);
}

void RecordField::contextMenuEvent(QContextMenuEvent *event) {
    QMenu *menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu's paste item is the one wired to paste(), by name in this Qt;
    // it is judged before it pastes. Should a Qt release wire it in yet
    // another way, the field's tests fail instead of its menu pasting
    // silently.
    for (QAction *item : menu->actions())
        if (disconnect(item, SIGNAL(triggered()), this, SLOT(paste())) ||
            disconnect(item, &QAction::triggered, this, &QLineEdit::paste))
            connect(item, &QAction::triggered, this, [this] {
                offer(QGuiApplication::clipboard()->text(), true);
                paste();
            });
    menu->popup(event->globalPos());
}

void RecordField::focusOutEvent(QFocusEvent *event) {
    if (hint_)
        hint_->hide();
    QLineEdit::focusOutEvent(event);
}

void RecordField::hideEvent(QHideEvent *event) {
    if (hint_)
        hint_->hide();
    QLineEdit::hideEvent(event);
}

} // namespace brenvik::gui
