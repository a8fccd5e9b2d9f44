/*
 * Makes the main window see-through from a dialog with a slider and a check box, and keeps the
 * state of both controls between runs. The window itself carries the setting as two dynamic
 * properties, a flag and a level, and their setters turn the pair into the Qt window opacity.
 * Moving the slider or ticking the box takes effect at once through the signal handlers. The
 * constructor connects those handlers before FormCreate restores the controls from their files, so
 * restored values reach the window the same way. The destructor writes both controls back through
 * FormDestroy.
 */
#include "gui/AlphaBlend.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>

#include <algorithm>
#include <functional>

#include "core/settings/ComponentStream.h"
#include "gui/ErrorBox.h"
#include "gui/Pictures.h"
#include "gui/WindowBehaviours.h"
#include "gui/WindowSettings.h"

using namespace brenvik;
using namespace brenvik::gui;

namespace brenvik::gui {

namespace {

constexpr const char *BlendProperty = "AlphaBlend";
constexpr const char *ValueProperty = "AlphaBlendValue";

// Both setters end here, so the opacity follows the flag and the level together: level 128 gives
// 128/255, about 0.5, with the flag on, and 1.0 with it off.
void applyOpacity(QWidget *window) {
    window->setWindowOpacity(alphaBlend(window) ? alphaBlendValue(window) / 255.0 : 1.0);
}

} // namespace

// A window whose flag was never set has no such property; the invalid QVariant reads as false.
bool alphaBlend(const QWidget *window) {
    return window->property(BlendProperty).toBool();
}

int alphaBlendValue(const QWidget *window) {
    const QVariant value = window->property(ValueProperty);
    // An unset level has to be told apart from a stored 0: toInt() of an invalid QVariant is 0 as
    // well, which would make the window fully transparent.
    return value.isValid() ? value.toInt() : 255;
}

void setAlphaBlend(QWidget *window, bool on) {
    if (alphaBlend(window) == on)
        return;
    window->setProperty(BlendProperty, on);
    applyOpacity(window);
}

void setAlphaBlendValue(QWidget *window, int value) {
    // A slider file may bring its own Max and Min, so the level is bounded here too: 300 becomes
    // 255 and -5 becomes 0.
    value = std::clamp(value, 0, 255);
    if (alphaBlendValue(window) == value)
        return;
    // The level is stored even while the flag is off; it shows once setAlphaBlend turns blending
    // on.
    window->setProperty(ValueProperty, value);
    applyOpacity(window);
}

} // namespace brenvik::gui

namespace {

// Neither file is loaded as a library here: each receives one control's stored state from
// FormDestroy, and FormCreate reads it back.
const QString SliderFile = QStringLiteral("AlphaBlend.dll");
const QString CheckBoxFile = QStringLiteral("AlphaBlendMode.dll");

// The slider's design: a tick mark at each end only.
constexpr int SliderMin = 10;
constexpr int SliderMax = 255;

// The exception ends the reading of the file; being noreturn, it lets the checkers below go
// straight on to the value once the kind is right.
[[noreturn]] void invalidValue() {
    throw StreamError("Invalid property value");
}

std::int32_t integerOf(const Property &p) {
    if (p.value.kind != PropertyValue::Kind::Integer)
        invalidValue();
    return p.value.integer;
}

bool booleanOf(const Property &p) {
    if (p.value.kind != PropertyValue::Kind::Boolean)
        invalidValue();
    return p.value.boolean;
}

const std::string &identifierOf(const Property &p) {
    if (p.value.kind != PropertyValue::Kind::Identifier)
        invalidValue();
    return p.value.text;
}

// Left, Top, Width, Height and Enabled, which every control has. False when
// the property is none of them.
bool applyControlProperty(QWidget *control, const Property &p) {
    // Each property arrives alone, so the other coordinate or dimension is taken from the control
    // as it stands: Left 8 followed by Top 24 moves it to (8, old y), then to (8, 24).
    const QRect g = control->geometry();
    if (p.name == "Left")
        control->move(integerOf(p), g.y());
    else if (p.name == "Top")
        control->move(g.x(), integerOf(p));
    else if (p.name == "Width")
        control->resize(integerOf(p), g.height());
    else if (p.name == "Height")
        control->resize(g.width(), integerOf(p));
    else if (p.name == "Enabled")
        control->setEnabled(booleanOf(p));
    else if (p.name == "TabOrder")
        integerOf(p); // the tab order is the dialog's own and stays
    else
        return false;
    // True means the name was handled, so the caller must not look at it again; a wrong kind of
    // value has already thrown.
    return true;
}

void setTickStyle(QSlider *slider, const std::string &style) {
    if (style == "tsNone") {
        slider->setTickPosition(QSlider::NoTicks);
    } else if (style == "tsAuto") {
        slider->setTickPosition(QSlider::TicksBelow);
        slider->setTickInterval(1);
    } else if (style == "tsManual") {
        slider->setTickPosition(QSlider::TicksBelow);
        // One step as long as the range leaves ticks at the ends only: 255 - 10 = 245. The lower
        // bound of 1 matters when both ends are equal, since QSlider takes an interval of 0 as
        // leave to choose its own.
        slider->setTickInterval(std::max(1, slider->maximum() - slider->minimum()));
    } else {
        invalidValue();
    }
}

// Works the style out from the interval, the reverse of setTickStyle: the designed interval of 245
// reads as tsManual, an interval of 1 as tsAuto.
std::string tickStyleOf(const QSlider *slider) {
    if (slider->tickPosition() == QSlider::NoTicks)
        return "tsNone";
    return slider->tickInterval() == 1 ? "tsAuto" : "tsManual";
}

// Each stored property goes through the control's own setter, in stream
// order, so that a new position or check state fires its handler.
void applySliderProperty(QSlider *slider, const Property &p) {
    if (applyControlProperty(slider, p))
        return;
    // QSlider keeps its value within its range, so Position has to come after Max and Min in the
    // stream; sliderComponent writes them in that order.
    if (p.name == "Max")
        slider->setMaximum(integerOf(p));
    else if (p.name == "Min")
        slider->setMinimum(integerOf(p));
    else if (p.name == "Position")
        slider->setValue(integerOf(p));
    else if (p.name == "TickStyle")
        setTickStyle(slider, identifierOf(p));
    else
        invalidValue();
}

void applyCheckBoxProperty(QCheckBox *box, const Property &p) {
    if (applyControlProperty(box, p))
        return;
    if (p.name == "Caption") {
        if (p.value.kind != PropertyValue::Kind::Text)
            invalidValue();
        box->setText(QString::fromStdString(p.value.text));
    } else if (p.name == "Checked") {
        box->setChecked(booleanOf(p));
    } else if (p.name == "State") {
        // A grayed box counts as checked in Qt, so cbGrayed also turns blending on through
        // toggled.
        const std::string &state = identifierOf(p);
        if (state == "cbUnchecked")
            box->setCheckState(Qt::Unchecked);
        else if (state == "cbChecked")
            box->setCheckState(Qt::Checked);
        else if (state == "cbGrayed")
            box->setCheckState(Qt::PartiallyChecked);
        else
            invalidValue();
    } else {
        invalidValue();
    }
}

// Gives the control the stream's component name, then sets each property
// through `apply` as it is read, so that a file damaged further on leaves
// the properties before the damage set.
class ControlRestore final : public ComponentSink {
public:
    ControlRestore(QWidget *control, const std::function<void(const Property &)> &apply)
        : control_(control), apply_(apply) {}

    // Only the component name is used; the first argument is not compared with the control's type.
    void names(const std::string &, const std::string &name) override {
        control_->setObjectName(QString::fromStdString(name));
    }
    void property(const Property &p) override { apply_(p); }

private:
    QWidget *control_;
    // A reference, not a copy: the function must outlive this object. In restore() it does, as the
    // sink is gone before the call returns.
    const std::function<void(const Property &)> &apply_;
};

// Reads the control stored in `path` into `control`. A file that is not
// there yet (the first start) leaves the control as designed.
void restore(const QString &path, QWidget *control, const std::function<void(const Property &)> &apply) {
    ControlRestore restore(control, apply);
    readComponentFile(localPath(path), restore);
}

void addGeometry(Component &c, const QWidget *control) {
    // Coordinates are relative to the parent, here the group box, which is what move() expects
    // when they are read back.
    const QRect g = control->geometry();
    c.properties.push_back({"Left", PropertyValue::ofInteger(g.x())});
    c.properties.push_back({"Top", PropertyValue::ofInteger(g.y())});
    c.properties.push_back({"Width", PropertyValue::ofInteger(g.width())});
    c.properties.push_back({"Height", PropertyValue::ofInteger(g.height())});
}

// The properties that differ from the control class's defaults, in the
// class's order.
Component sliderComponent(const QSlider *slider) {
    Component c{"TTrackBar", slider->objectName().toStdString(), {}};
    addGeometry(c, slider);
    // Asks about the slider's own state only; a disabled parent does not count.
    if (!slider->isEnabledTo(slider->parentWidget()))
        c.properties.push_back({"Enabled", PropertyValue::ofBoolean(false)});
    c.properties.push_back({"Max", PropertyValue::ofInteger(slider->maximum())});
    c.properties.push_back({"Min", PropertyValue::ofInteger(slider->minimum())});
    c.properties.push_back({"Position", PropertyValue::ofInteger(slider->value())});
    c.properties.push_back({"TabOrder", PropertyValue::ofInteger(0)});
    // tsAuto is the default style and is left out. The style follows Max and Min because
    // setTickStyle computes the tsManual interval from the range.
    if (const std::string style = tickStyleOf(slider); style != "tsAuto")
        c.properties.push_back({"TickStyle", PropertyValue::ofIdentifier(style)});
    return c;
}

Component checkBoxComponent(const QCheckBox *box) {
    Component c{"TCheckBox", box->objectName().toStdString(), {}};
    addGeometry(c, box);
    c.properties.push_back({"Caption", PropertyValue::ofText(box->text().toStdString())});
    // A ticked box stores both properties; on reading, Checked fires the handler and State then
    // finds nothing to change. An unticked box stores neither.
    if (box->checkState() == Qt::Checked) {
        c.properties.push_back({"Checked", PropertyValue::ofBoolean(true)});
        c.properties.push_back({"State", PropertyValue::ofIdentifier("cbChecked")});
    } else if (box->checkState() == Qt::PartiallyChecked) {
        c.properties.push_back({"State", PropertyValue::ofIdentifier("cbGrayed")});
    }
    c.properties.push_back({"TabOrder", PropertyValue::ofInteger(1)});
    return c;
}

} // namespace

// The handlers use mainWindow without a check, so it must not be null. The file names are appended
// directly to dataFolder, which therefore has to end in its separator.
TAlBl::TAlBl(QWidget *mainWindow, const QString &dataFolder)
    // A dialog with the border icons of an ordinary window: it can be
    // minimised and maximised too.
    : QDialog(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      mainWindow_(mainWindow), folder_(dataFolder) {
    setObjectName(QStringLiteral("AlBl"));
    setWindowTitle(QStringLiteral("Настройка прозрачности"));
    setWindowIcon(programIcon());
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setOuterSize(this, QSize(352, 156));
    setSizeGripEnabled(false);

    GroupBox1 = new QGroupBox(QStringLiteral("Прозрачность"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 8, 249, 105);

    TrackBar1 = new QSlider(Qt::Horizontal, GroupBox1);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setAccessibleName(QStringLiteral("Прозрачность"));
    TrackBar1->setAccessibleDescription(QStringLiteral("Непрозрачность главного окна, от 10 до 255"));
    TrackBar1->setGeometry(8, 24, 217, 33);
    TrackBar1->setRange(SliderMin, SliderMax);
    // Set after the range, or QSlider would cut it to its default maximum of 99. It equals the
    // level of a window that has none stored, so both start out in agreement.
    TrackBar1->setValue(SliderMax);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(2);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(SliderMax - SliderMin);
    // Matches the unticked box; from here on CheckBox1Click switches the two together.
    TrackBar1->setEnabled(false);

    // The end labels and the accessible description spell the range out as text, so a change to
    // SliderMin or SliderMax has to be made there as well.
    Label1 = new QLabel(QStringLiteral("10"), GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(14, 56, 12, 13);
    Label2 = new QLabel(QStringLiteral("255"), GroupBox1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(206, 56, 18, 13);

    CheckBox1 = new QCheckBox(QStringLiteral("Использовать прозрачность"), GroupBox1);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setGeometry(16, 72, 169, 17);

    // Neither button is a default or cancel button: Enter and Esc do
    // nothing here.
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(264, 16, 75, 25);
    Button1->setAutoDefault(false);
    Button2 = new QPushButton(QStringLiteral("Отмена"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(264, 48, 75, 25);
    Button2->setAutoDefault(false);

    setTabOrder(TrackBar1, CheckBox1);
    setTabOrder(CheckBox1, Button1);
    setTabOrder(Button1, Button2);

    // valueChanged and toggled fire only on a new position or state, by the
    // user or by a program, as the handlers expect.
    connect(TrackBar1, &QSlider::valueChanged, this, &TAlBl::TrackBar1Change);
    connect(CheckBox1, &QCheckBox::toggled, this, &TAlBl::CheckBox1Click);
    connect(Button1, &QPushButton::clicked, this, &TAlBl::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TAlBl::Button2Click);

    // Has to stay after the connections: without them the controls would show the restored values
    // while the main window kept its old opacity.
    FormCreate();
}

TAlBl::~TAlBl() {
    // The child controls still exist here, as the QWidget base class deletes them only after this
    // body, so their state can be read.
    FormDestroy();
}

void TAlBl::FormCreate() {
    // The slider first: a failure stops the restore there.
    guarded([this] {
        restore(folder_ + SliderFile, TrackBar1, [this](const Property &p) { applySliderProperty(TrackBar1, p); });
        restore(folder_ + CheckBoxFile, CheckBox1, [this](const Property &p) { applyCheckBoxProperty(CheckBox1, p); });
    });
}

void TAlBl::FormDestroy() {
    guarded([this] {
        // When the folder cannot be prepared, neither file is written.
        if (!prepareSettingsFolder(folder_))
            return;
        writeComponentFile(localPath(folder_ + SliderFile), sliderComponent(TrackBar1));
        writeComponentFile(localPath(folder_ + CheckBoxFile), checkBoxComponent(CheckBox1));
    });
}

void TAlBl::showDialog() {
    // Centres the first showing only; later ones open where the user left the dialog.
    if (!shownBefore_) {
        shownBefore_ = true;
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            centreFrameOn(this, screen->geometry().center());
    }
    show();
    // show() does not block, so the dialog may already be open behind another window; these two
    // calls bring it forward.
    raise();
    activateWindow();
}

void TAlBl::TrackBar1Change() {
    setAlphaBlendValue(mainWindow_, TrackBar1->value());
}

void TAlBl::CheckBox1Click() {
    setAlphaBlend(mainWindow_, CheckBox1->isChecked());
    // Also what enables the slider after a restore: it starts disabled, and sliderComponent stores
    // Enabled only when it is false.
    TrackBar1->setEnabled(CheckBox1->isChecked());
}

// Nothing is left to apply, as the handlers have already changed the window; the files are written
// when the dialog is destroyed.
void TAlBl::Button1Click() {
    close();
}

void TAlBl::Button2Click() {
    // Clears only the flag: the window becomes opaque and its stored level stays.
    setAlphaBlend(mainWindow_, false);
    close();
}

// Returning without ignore() leaves the event accepted, so a plain Esc goes no further. Enter does
// reach QDialog, which finds no default button to click.
void TAlBl::keyPressEvent(QKeyEvent *event) {
    // A dialog would close on Esc; this one has no cancel button.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        return;
    QDialog::keyPressEvent(event);
}
