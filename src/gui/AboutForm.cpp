#include "gui/AboutForm.h"

#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>

#include <algorithm>

#include "core/desktop/AboutInfo.h"
#include "core/desktop/MailLink.h"
#include "gui/Accessibility.h"
#include "gui/ErrorBox.h"
#include "gui/ErrorReport.h"
#include "gui/Pictures.h"
#include "gui/WindowBehaviours.h"

namespace brenvik::gui {

void HotLabel::mousePressEvent(QMouseEvent *event) {
    pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void HotLabel::mouseReleaseEvent(QMouseEvent *event) {
    // A click is a press and a release of the left button over the label.
    const bool click = pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed = false;
    QLabel::mouseReleaseEvent(event);
    if (click)
        emit clicked();
}

void HotLabel::enterEvent(QEnterEvent *event) {
    QLabel::enterEvent(event);
    emit mouseEntered();
}

void HotLabel::leaveEvent(QEvent *event) {
    QLabel::leaveEvent(event);
    emit mouseLeft();
}

} // namespace brenvik::gui

using namespace brenvik;
using namespace brenvik::gui;

namespace {

constexpr int Alpha = 200;
const QColor Blue(0, 0, 255);
// The number's colour: red 128, green 64, blue 0.
const QColor Brown(128, 64, 0);

// The faces the box was drawn with are not found on Linux; these come
// closest (Comic Neue is made after Comic Sans, P052 and TeX Gyre Pagella
// after Palatino). The package only recommends their fonts: without them
// both names fall to Liberation Sans, which it depends on, the narrow face
// of the rest of the box, instead of the far wider DejaVu Sans that
// fontconfig gives for a name it does not know.
void addFaceSubstitutes() {
    static const bool added = [] {
        QFont::insertSubstitutions(
            QStringLiteral("Comic Sans MS"),
            {QStringLiteral("Comic Neue"), QStringLiteral("Comic Sans"), QStringLiteral("Liberation Sans")});
        QFont::insertSubstitutions(QStringLiteral("Palatino Linotype"),
                                   {QStringLiteral("P052"), QStringLiteral("TeX Gyre Pagella"),
                                    QStringLiteral("URW Palladio L"), QStringLiteral("Palatino"),
                                    QStringLiteral("Liberation Sans")});
        return true;
    }();
    (void)added;
}

QFont face(const QString &family, int pixelHeight, bool bold) {
    QFont font(family);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

// A label at its designed place. Like the labels it was drawn with, it grows
// to its text where the text is wider than designed.
template <typename Label = QLabel>
Label *label(QWidget *parent, const char *name, const QString &text, const QRect &designed, const QFont &font) {
    auto *item = new Label(text, parent);
    item->setObjectName(QString::fromLatin1(name));
    item->setFont(font);
    item->setFocusPolicy(Qt::NoFocus);
    const int width = std::max(designed.width(), item->sizeHint().width());
    item->setGeometry(designed.x(), designed.y(), width, designed.height());
    return item;
}

void setTextColour(QWidget *widget, const QColor &colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// A person with a card, 30 x 30, on a transparent background.
QPixmap aboutPicture() {
    QPixmap pixmap(30, 30);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(22, 60, 120), 1.2));
    painter.setBrush(QColor(240, 244, 250));
    painter.drawRoundedRect(QRectF(2.5, 4.5, 25, 21), 3, 3);
    painter.setBrush(QColor(47, 111, 208));
    painter.drawEllipse(QRectF(6.5, 8.5, 7, 7));
    QPainterPath body;
    body.moveTo(4.5, 22.5);
    body.cubicTo(4.5, 15.5, 15.5, 15.5, 15.5, 22.5);
    body.closeSubpath();
    painter.drawPath(body);
    painter.setPen(QPen(QColor(22, 60, 120), 1.5));
    for (const qreal y : {10.5, 14.5, 18.5})
        painter.drawLine(QPointF(18, y), QPointF(25, y));
    return pixmap;
}

void setHotStyle(QLabel *item, bool hot) {
    QFont font = item->font();
    font.setBold(hot);
    font.setUnderline(!hot);
    item->setFont(font);
    // Bold text is wider; the label grows so that none of it is cut off.
    item->resize(std::max(item->width(), item->sizeHint().width()), item->height());
}

// A value that follows its caption on the same line moves along when the
// caption came out wider than designed, so the two never overlap.
void follow(const QWidget *caption, QWidget *value) {
    const int end = caption->x() + caption->width();
    if (value->x() < end)
        value->move(end, value->y());
}

} // namespace

TAboutBrenvik::TAboutBrenvik(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    addFaceSubstitutes();
    setObjectName(QStringLiteral("AboutBrenvik"));
    setWindowTitle(QStringLiteral("О программе"));
    setWindowIcon(programIcon());
    const QFont base(QStringLiteral("MS Sans Serif"), 8);
    setFont(base);
    // Before the items take their own colours from it.
    useDesignedFace(this);
    setFixedSize(268, 167);
    setWindowOpacity(Alpha / 255.0);

    QFont bold = base;
    bold.setBold(true);
    QFont link = base;
    link.setUnderline(true);

    Label1 = label(this, "Label1", QStringLiteral("Brenvik"), {37, 5, 134, 27},
                   face(QStringLiteral("Comic Sans MS"), 19, true));
    setTextColour(Label1, Blue);

    Label2 = label(this, "Label2", QStringLiteral("Professional"), {168, -1, 76, 18},
                   face(QStringLiteral("Palatino Linotype"), 13, true));
    Label2->setCursor(Qt::ArrowCursor);

    Label3 = label(this, "Label3", QStringLiteral("Версия - "), {16, 40, 56, 13}, bold);
    Label4 = label(this, "Label4", QStringLiteral("2.0"), {72, 40, 19, 13}, bold);
    Label5 = label(this, "Label5", QStringLiteral("Последнее обновление - "), {16, 56, 152, 13}, bold);
    Label8 = label(this, "Label8", QStringLiteral("27.06.2008"), {168, 56, 65, 13}, bold);
    follow(Label3, Label4);
    follow(Label5, Label8);

    Label9 = label(this, "Label9", QStringLiteral("Автор программы - ") + QString::fromUtf8(about::AuthorName),
                   {8, 80, 246, 13}, bold);
    Label9->setToolTip(QString::fromUtf8(about::AuthorRegion));

    const QString email = QString::fromUtf8(about::SupportEmail);
    Label7 = label<HotLabel>(this, "Label7", email, {16, 96, 82, 13}, link);
    Label7->setToolTip(email);
    Label7->setCursor(Qt::PointingHandCursor);
    setTextColour(Label7, Blue);
    connect(Label7, &HotLabel::clicked, this, &TAboutBrenvik::Label7Click);
    makeAccessibleLink(Label7, [this] { Label7Click(); });
    connect(Label7, &HotLabel::mouseEntered, this, &TAboutBrenvik::Label7MouseEnter);
    connect(Label7, &HotLabel::mouseLeft, this, &TAboutBrenvik::Label7MouseLeave);

    Label10 = label(this, "Label10", QStringLiteral("№ ") + QString::fromUtf8(about::MessengerService) + ':',
                    {144, 96, 35, 13}, base);

    // The number is there to be selected and copied, so it is an ordinary
    // edit box made to look like text on the window.
    Edit1 = new QLineEdit(QString::fromUtf8(about::MessengerNumber), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(184, 96, 65, 17);
    Edit1->setFrame(false);
    Edit1->setFont(bold);
    follow(Label10, Edit1);
    Label10->setBuddy(Edit1);
    {
        QPalette palette = Edit1->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        palette.setColor(QPalette::Text, Brown);
        Edit1->setPalette(palette);
    }

    const QString web = QString::fromUtf8(about::WebAddress);
    Label6 = label<HotLabel>(this, "Label6", web, {152, 118, 80, 13}, link);
    Label6->setToolTip(web);
    Label6->setCursor(Qt::PointingHandCursor);
    setTextColour(Label6, Blue);
    connect(Label6, &HotLabel::mouseEntered, this, &TAboutBrenvik::Label6MouseEnter);
    connect(Label6, &HotLabel::mouseLeft, this, &TAboutBrenvik::Label6MouseLeave);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(224, 16, 33, 33);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(aboutPicture());
    Image1->setAccessibleName(QStringLiteral("Рисунок: визитная карточка"));

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    // One pixel high, a sunken line would show only its light half, white on
    // the face: the shadow line of the lowered bevel is what shows.
    Bevel1->setFrameShadow(QFrame::Plain);
    setTextColour(Bevel1, palette().color(QPalette::Dark));
    Bevel1->setGeometry(8, 152, 177, 1);

    // A speed button: clicking it leaves the focus where it was.
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("Закрыть"));
    SpeedButton1->setToolTip(QStringLiteral("Закрыть"));
    SpeedButton1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton1->setGeometry(192, 142, 65, 21);
    connect(SpeedButton1, &QToolButton::clicked, this, &TAboutBrenvik::SpeedButton1Click);

    Edit1->setFocus();
}

void TAboutBrenvik::setVisible(bool visible) {
    if (visible && !placed) {
        placed = true;
        // Centred on the screen rather than over the main window; moving it
        // here also keeps the dialog from placing itself.
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            centreFrameOn(this, screen->geometry().center());
    }
    QDialog::setVisible(visible);
}

void TAboutBrenvik::SpeedButton1Click() {
    guarded([this] { close(); });
}

void TAboutBrenvik::Label7Click() {
    guarded([] { openMail(aboutMailLink(), QStringLiteral("Error: 915ui")); });
}

void TAboutBrenvik::Label7MouseEnter() {
    guarded([this] { setHotStyle(Label7, true); });
}

void TAboutBrenvik::Label7MouseLeave() {
    guarded([this] { setHotStyle(Label7, false); });
}

void TAboutBrenvik::Label6MouseEnter() {
    guarded([this] { setHotStyle(Label6, true); });
}

void TAboutBrenvik::Label6MouseLeave() {
    guarded([this] { setHotStyle(Label6, false); });
}

void TAboutBrenvik::keyPressEvent(QKeyEvent *event) {
    // No button is a default or cancel button: Esc and Enter do not end the
    // box.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
