// The transparency dialog over a stand-in main window, with its two setting
// files in a temporary folder.

#include <QCheckBox>
#include <QDir>
#include <QDynamicPropertyChangeEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "gui/AlphaBlend.h"
#include "gui/ErrorBox.h"

using namespace brenvik::gui;
using namespace std::string_literals;

namespace {

// The copy goes by length, so the zero bytes inside the constants below come through; a conversion
// by way of a C string would stop at the first of them.
QByteArray bytes(const std::string &s) {
    return QByteArray::fromStdString(s);
}

// These literals need the s suffix because they hold zero bytes: built from a plain char pointer,
// the string would end at the first of them, the one that closes the width. Names carry their
// length in front, \x09 for the nine letters of TTrackBar, so a changed name needs its length byte
// changed too.
const std::string SliderHead = "TPF0\x09TTrackBar\x09TrackBar1"
                               "\x04Left\x02\x08"
                               "\x03Top\x02\x18"
                               "\x05Width\x03\xD9\x00"
                               "\x06Height\x02\x21"s;
// The literal is split after \x07 because a hex escape takes in all the hex digits that follow it,
// and the E of Enabled is one. The check box constants are split before a C for the same reason.
const std::string SliderDisabled = "\x07"
                                   "Enabled\x08"s;
// The limits that designedLayout expects of the slider: 255 takes two bytes, FF 00, while 10 fits
// into one, 0A.
const std::string SliderRange = "\x03Max\x03\xFF\x00"
                                "\x03Min\x02\x0A"s;
const std::string SliderTail = "\x08TabOrder\x02\x00"
                               "\x09TickStyle\x07\x08tsManual"
                               "\x00\x00"s;
// Values above 127 need the two-byte form, low byte first: 180 gives \x03, B4, 00, while 100 gives
// \x02, 64. The high byte is a fixed zero, so the helper holds for 0 to 255, which covers the
// slider's range of 10 to 255.
std::string position(int value) {
    return value > 127 ? "\x08Position\x03"s + char(value) + '\0' : "\x08Position\x02"s + char(value);
}
// Builds the whole expected file. The Enabled property appears just for a disabled slider, and the
// order of the pieces matters because the tests compare the saved file byte for byte and cut it at
// chosen places.
std::string sliderFile(bool enabled, int at) {
    return SliderHead + (enabled ? "" : SliderDisabled) + SliderRange + position(at) + SliderTail;
}

// The caption in UTF-8 is 49 bytes: 24 Cyrillic letters and a blank.
const std::string CheckBoxHead = "TPF0\x09TCheckBox\x09"
                                 "CheckBox1"
                                 "\x04Left\x02\x10"
                                 "\x03Top\x02\x48"
                                 "\x05Width\x03\xA9\x00"
                                 "\x06Height\x02\x11"
                                 "\x07"
                                 "Caption\x14\x31\x00\x00\x00"
                                 "Использовать прозрачность"s;
// A checked box is written with two properties, Checked and State; an unchecked one has neither,
// so checkBoxFile(false) is the head followed directly by the tail.
const std::string CheckBoxChecked = "\x07"
                                    "Checked\x09"
                                    "\x05State\x07\x09"
                                    "cbChecked"s;
const std::string CheckBoxTail = "\x08TabOrder\x02\x01\x00\x00"s;
std::string checkBoxFile(bool checked) {
    return CheckBoxHead + (checked ? CheckBoxChecked : "") + CheckBoxTail;
}

// A file that cannot be opened gives a text no saved file holds, so that a comparison tells a
// missing file from an empty one.
QByteArray readFile(const QString &name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// The check macros return from the function they stand in. A failure here is recorded as the
// test's failure, but the calling test still runs on to its next line.
void writeFile(const QString &name, const QByteArray &content) {
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// What the handlers do, in the order they do it: the main window's two
// properties as they change, and the slider being enabled.
class Recorder : public QObject {
public:
    // Holds the entries in the order the events arrived, such as "AlphaBlendValue=180"; the
    // restore tests compare the whole sequence, not just the final state.
    std::vector<QString> log;
    QWidget *window = nullptr;

protected:
    // Qt sends the property event after storing the new value, so reading the property here gives
    // the value just set: true becomes "true" and 180 becomes "180". Setting a dynamic property to
    // the value it already has sends no event and leaves no entry.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::DynamicPropertyChange && watched == window) {
            const QByteArray name = static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName();
            log.push_back(QString::fromLatin1(name) + '=' + window->property(name).toString());
        } else if (event->type() == QEvent::EnabledChange && watched->objectName() == QLatin1String("TrackBar1") &&
                   static_cast<QWidget *>(watched)->isEnabled()) {
            // Only the enabling: the design disables the slider before any
            // handler can run.
            log.push_back(QStringLiteral("TrackBar1 enabled"));
        }
        // False lets the event go on to its receiver. The filter sits on the whole application, so
        // true would swallow the events it logs before the widgets could act on them.
        return false;
    }
};

// The next control that Tab reaches.
QWidget *nextTabStop(QWidget *widget) {
    // Walks the focus chain, which is a ring, until a widget accepts focus by Tab or the walk is
    // back at its start. Just the focus policy is looked at, so a disabled control counts as a
    // stop too.
    QWidget *next = widget->nextInFocusChain();
    while (next != widget && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    return next;
}

// Neighbouring slider positions lie 1/255 apart, about 0.0039, so this tolerance absorbs rounding
// and still tells 254 from 255.
bool sameOpacity(double actual, double expected) {
    return qAbs(actual - expected) < 1e-9;
}

} // namespace

// Qt Test runs init before and cleanup after each test function and each data row. init does not
// make the dialog: its constructor reads the setting files, so a test first writes the files it
// wants, then calls create(). Destroying the dialog is what saves, which is why tests call
// dialog.reset() before they read the files.
class TestAlphaBlend : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void designedLayout();
    void firstStartIsSilentAndWritesTheDesignedState();
    void checkedAt180IsSavedByteForByte();
    void restoringReappliesThroughTheHandlers_data();
    void restoringReappliesThroughTheHandlers();
    void damagedFilesShowTheirErrorAndStopTheRestore_data();
    void damagedFilesShowTheirErrorAndStopTheRestore();
    void aMissingDataFolderIsReportedAtExitOnly();
    void controlsActOnTheMainWindowAtOnce();
    void cancelOnlyTurnsBlendingOff();
    void okCloseBoxEnterAndEsc();
    void firstShowingIsCentredAtItsSizeLaterWhereLeft();

private:
    void create();
    template <class T>
    T *control(const char *name) {
        // The search goes through the whole tree below the dialog, so a control inside the group
        // box is found as well. A wrong name or type ends the program through qFatal instead of
        // returning null to the test.
        T *found = dialog->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    QString data() const { return dir->path() + QStringLiteral("/Data/"); }
    QString sliderPath() const { return data() + "AlphaBlend.dll"; }
    QString checkBoxPath() const { return data() + "AlphaBlendMode.dll"; }

    // Members are destroyed in reverse order, which here means the dialog, then the main window,
    // and the folder after them. The dialog writes its files as it goes, so the folder has to
    // outlive it.
    std::unique_ptr<QTemporaryDir> dir;
    std::vector<ShownMessage> shown;
    Recorder recorder;
    // The folder handed to the dialog by create(), with its closing slash. init points it at Data;
    // aMissingDataFolderIsReportedAtExitOnly changes it between init and create().
    QString folder;
    std::unique_ptr<QWidget> mainWindow;
    std::unique_ptr<TAlBl> dialog;
};

void TestAlphaBlend::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("Data")));
    folder = data();
    shown.clear();
    // Messages land in the list instead of opening an error box, which would wait for an answer.
    setMessageSink([this](const ShownMessage &message) { shown.push_back(message); });
    mainWindow = std::make_unique<QWidget>();
    mainWindow->setObjectName(QStringLiteral("Form1"));
    recorder.log.clear();
    recorder.window = mainWindow.get();
    // Application-wide, to see the slider while the dialog is being made.
    QCoreApplication::instance()->installEventFilter(&recorder);
}

// The filter goes first, so nothing is logged during the tear-down. The message sink is taken away
// after the dialog, because the dialog's saving can still report an error, and the folder goes
// last because that saving writes into it.
void TestAlphaBlend::cleanup() {
    QCoreApplication::instance()->removeEventFilter(&recorder);
    dialog.reset();
    mainWindow.reset();
    setMessageSink({});
    dir.reset();
}

void TestAlphaBlend::create() {
    dialog = std::make_unique<TAlBl>(mainWindow.get(), folder);
}

void TestAlphaBlend::designedLayout() {
    create();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Настройка прозрачности"));
    QVERIFY(!dialog->isVisible());
    struct Expected {
        const char *name;
        QRect geometry;
        QString text;
    };
    // geometry() is relative to a widget's own parent, so a control inside another one counts from
    // that one's corner. The empty text of the slider is not compared, since none of the casts
    // below matches it.
    const Expected controls[] = {
        {"GroupBox1", {8, 8, 249, 105}, QStringLiteral("Прозрачность")},
        {"TrackBar1", {8, 24, 217, 33}, {}},
        {"Label1", {14, 56, 12, 13}, QStringLiteral("10")},
        {"Label2", {206, 56, 18, 13}, QStringLiteral("255")},
        {"CheckBox1", {16, 72, 169, 17}, QStringLiteral("Использовать прозрачность")},
        {"Button1", {264, 16, 75, 25}, QStringLiteral("OK")},
        {"Button2", {264, 48, 75, 25}, QStringLiteral("Отмена")},
    };
    for (const Expected &e : controls) {
        auto *widget = control<QWidget>(e.name);
        QCOMPARE(widget->geometry(), e.geometry);
        // The button cast covers the check box and both push buttons, as QCheckBox and QPushButton
        // share the base QAbstractButton. A group box is none of these and shows its text as a
        // title.
        if (auto *label = qobject_cast<QLabel *>(widget))
            QCOMPARE(label->text(), e.text);
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            QCOMPARE(button->text(), e.text);
        else if (auto *group = qobject_cast<QGroupBox *>(widget))
            QCOMPARE(group->title(), e.text);
    }
    auto *slider = control<QSlider>("TrackBar1");
    QCOMPARE(slider->minimum(), 10);
    QCOMPARE(slider->maximum(), 255);
    QCOMPARE(slider->value(), 255);
    QCOMPARE(slider->singleStep(), 1);
    QCOMPARE(slider->pageStep(), 2);
    QCOMPARE(slider->tickInterval(), 245); // a tick at each end only
    QVERIFY(!slider->isEnabled());
    QVERIFY(!control<QCheckBox>("CheckBox1")->isChecked());
    // With autoDefault on, Return in the dialog could press a button by itself;
    // okCloseBoxEnterAndEsc relies on this being off.
    QVERIFY(!control<QPushButton>("Button1")->autoDefault());
    QVERIFY(!control<QPushButton>("Button2")->autoDefault());
    QCOMPARE(nextTabStop(slider), control<QCheckBox>("CheckBox1"));
    QCOMPARE(nextTabStop(control<QCheckBox>("CheckBox1")), control<QPushButton>("Button1"));
    QCOMPARE(nextTabStop(control<QPushButton>("Button1")), control<QPushButton>("Button2"));
}

// Missing files are the normal state of a first start and give neither a message nor a change to
// the main window. Leaving without touching anything still writes both files, with the slider
// disabled at 255 and the box unchecked.
void TestAlphaBlend::firstStartIsSilentAndWritesTheDesignedState() {
    create();
    QCOMPARE(shown.size(), size_t(0));
    QVERIFY(recorder.log.empty());
    QVERIFY(sameOpacity(mainWindow->windowOpacity(), 1.0));
    QVERIFY(!alphaBlend(mainWindow.get()));
    QCOMPARE(alphaBlendValue(mainWindow.get()), 255);

    dialog.reset();
    QCOMPARE(shown.size(), size_t(0));
    QCOMPARE(readFile(sliderPath()), bytes(sliderFile(false, 255)));
    QCOMPARE(readFile(checkBoxPath()), bytes(checkBoxFile(false)));

    // The next start reads them back without a word.
    create();
    QCOMPARE(shown.size(), size_t(0));
    QVERIFY(!control<QSlider>("TrackBar1")->isEnabled());
    QVERIFY(recorder.log.empty());
}

// The click comes first because it enables the slider, so its file must lack the Enabled property.
// 180 is above 127 and thereby covers the two-byte position.
void TestAlphaBlend::checkedAt180IsSavedByteForByte() {
    create();
    dialog->showDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QTest::mouseClick(control<QCheckBox>("CheckBox1"), Qt::LeftButton);
    control<QSlider>("TrackBar1")->setValue(180);
    dialog.reset();
    QCOMPARE(readFile(sliderPath()), bytes(sliderFile(true, 180)));
    QCOMPARE(readFile(checkBoxPath()), bytes(checkBoxFile(true)));
}

void TestAlphaBlend::restoringReappliesThroughTheHandlers_data() {
    QTest::addColumn<QByteArray>("slider");
    QTest::addColumn<QByteArray>("checkBox");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<int>("value");

    // The order of the events shows the order of the restore: the slider's file is applied first
    // and sets the value, then the check box turns blending on and enables the slider. The opacity
    // is 180/255, about 0.706.
    QTest::newRow("checked at 180") << bytes(sliderFile(true, 180)) << bytes(checkBoxFile(true))
                                    << QStringList{"AlphaBlendValue=180", "AlphaBlend=true", "TrackBar1 enabled"}
                                    << 180 / 255.0 << 180;
    // The file says "Enabled" only while disabled: restoring it enabled
    // changes nothing until the box's handler runs.
    QTest::newRow("unchecked at 180") << bytes(sliderFile(false, 180)) << bytes(checkBoxFile(false))
                                      << QStringList{"AlphaBlendValue=180"} << 1.0 << 180;
    // The slider starts at 255, so restoring 255 changes nothing and no AlphaBlendValue entry is
    // expected.
    QTest::newRow("checked at 255: layered yet opaque")
        << bytes(sliderFile(true, 255)) << bytes(checkBoxFile(true))
        << QStringList{"AlphaBlend=true", "TrackBar1 enabled"} << 1.0 << 255;
    QTest::newRow("checked at 10") << bytes(sliderFile(true, 10)) << bytes(checkBoxFile(true))
                                   << QStringList{"AlphaBlendValue=10", "AlphaBlend=true", "TrackBar1 enabled"}
                                   << 10 / 255.0 << 10;
    // The first start after the error of an earlier version: no slider file.
    QTest::newRow("check box file only") << QByteArray() << bytes(checkBoxFile(true))
                                         << QStringList{"AlphaBlend=true", "TrackBar1 enabled"} << 1.0 << 255;
}

void TestAlphaBlend::restoringReappliesThroughTheHandlers() {
    QFETCH(QByteArray, slider);
    QFETCH(QByteArray, checkBox);
    QFETCH(QStringList, events);
    QFETCH(double, opacity);
    QFETCH(int, value);

    // An empty column means that no slider file is written at all, which is a first start for the
    // slider. In the damaged-file test below, an empty column does produce an empty file, and that
    // is an error.
    if (!slider.isEmpty())
        writeFile(sliderPath(), slider);
    writeFile(checkBoxPath(), checkBox);
    create();

    QCOMPARE(shown.size(), size_t(0));
    QCOMPARE(QStringList(recorder.log.begin(), recorder.log.end()), events);
    QVERIFY2(sameOpacity(mainWindow->windowOpacity(), opacity),
             qPrintable(QString::number(mainWindow->windowOpacity())));
    QCOMPARE(alphaBlendValue(mainWindow.get()), value);
    const bool checked = control<QCheckBox>("CheckBox1")->isChecked();
    QCOMPARE(alphaBlend(mainWindow.get()), checked);
    QCOMPARE(control<QSlider>("TrackBar1")->isEnabled(), checked);
    QCOMPARE(control<QSlider>("TrackBar1")->value(), value);

    if (!checked) {
        // The value is kept for the next time the box is checked.
        control<QCheckBox>("CheckBox1")->setChecked(true);
        QVERIFY(sameOpacity(mainWindow->windowOpacity(), value / 255.0));
    }
}

void TestAlphaBlend::damagedFilesShowTheirErrorAndStopTheRestore_data() {
    QTest::addColumn<QByteArray>("slider");
    QTest::addColumn<QByteArray>("checkBox");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("checked");

    const QByteArray good = bytes(checkBoxFile(true));
    QTest::newRow("slider file of another kind")
        << QByteArray("TPF1\x09TTrackBar") << good << QStringLiteral("Invalid stream format") << 255 << false;
    // The first 37 bytes end with the Top property, so the cut at 40 falls inside the name Width,
    // after "Wi". The position comes later in the file and is not reached, hence 255.
    QTest::newRow("slider file cut before the position")
        << bytes(sliderFile(true, 180)).left(40) << good << QStringLiteral("Stream read error") << 255 << false;
    QTest::newRow("slider file empty") << QByteArray("") << good << QStringLiteral("Stream read error") << 255 << false;
    // Each property is set as it is read: the position, read before the
    // cut, is kept, and fires its handler.
    QTest::newRow("slider file one byte short")
        << bytes(sliderFile(true, 180)).chopped(1) << good << QStringLiteral("Stream read error") << 180 << false;
    // The position's two-byte value loses its high byte. The value is incomplete, so the slider
    // stays at 255, unlike in the row above, where the position was complete.
    QTest::newRow("slider file cut in the position's value")
        << bytes(SliderHead + SliderRange + position(180)).chopped(1) << good << QStringLiteral("Stream read error")
        << 255 << false;
    QTest::newRow("a property the slider does not have")
        << bytes(SliderHead + "\x05"
                              "Color\x02\x01\x00\x00"s)
        << good << QStringLiteral("Invalid property value") << 255 << false;
    // The file has 156 bytes and its caption text fills bytes 68 to 116, so half of it, 78 bytes,
    // ends ten bytes into the text. The slider's own file was restored before, which gives 180.
    QTest::newRow("check box file cut in its caption") << bytes(sliderFile(true, 180)) << good.left(good.size() / 2)
                                                       << QStringLiteral("Stream read error") << 180 << false;
    QTest::newRow("check box file cut after Checked")
        << bytes(sliderFile(true, 180)) << bytes(CheckBoxHead + CheckBoxChecked) << QStringLiteral("Stream read error")
        << 180 << true;
    QTest::newRow("check box file with a child")
        << bytes(sliderFile(true, 180)) << bytes(CheckBoxHead + "\x00\x09TCheckBox\x01X\x00\x00\x00"s)
        << QStringLiteral("Invalid stream format") << 180 << false;
}

void TestAlphaBlend::damagedFilesShowTheirErrorAndStopTheRestore() {
    QFETCH(QByteArray, slider);
    QFETCH(QByteArray, checkBox);
    QFETCH(QString, message);
    QFETCH(int, position);
    QFETCH(bool, checked);

    writeFile(sliderPath(), slider);
    writeFile(checkBoxPath(), checkBox);
    create();

    // One message also when the check box file is sound: a failure in the slider's file ends the
    // restore before the second file is applied.
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].kind, ShownMessage::Kind::Error);
    QCOMPARE(shown[0].text, message + '.');
    // The check box file is good and checked, but its restore never comes
    // after a failure of the slider's: blending stays off unless the check
    // box's own file got as far as its check mark.
    QCOMPARE(control<QCheckBox>("CheckBox1")->isChecked(), checked);
    QCOMPARE(alphaBlend(mainWindow.get()), checked);
    QCOMPARE(control<QSlider>("TrackBar1")->isEnabled(), checked);
    QVERIFY(sameOpacity(mainWindow->windowOpacity(), checked ? position / 255.0 : 1.0));
    QCOMPARE(control<QSlider>("TrackBar1")->value(), position);
    QCOMPARE(alphaBlendValue(mainWindow.get()), position);
}

void TestAlphaBlend::aMissingDataFolderIsReportedAtExitOnly() {
    // Without its folder, the start is as silent as one without files. At exit the first file that
    // cannot be created gives the one message, and the second file is not tried.
    folder = dir->path() + QStringLiteral("/NoData/");
    create();
    QCOMPARE(shown.size(), size_t(0));
    dialog.reset();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].text, QStringLiteral("Cannot create file \"") + folder +
                                QStringLiteral("AlphaBlend.dll\". No such file or directory."));
    QVERIFY(!QFile::exists(folder));

    // A folder that is a file cannot be opened at start: that is an error.
    shown.clear();
    writeFile(dir->path() + "/plain", "x");
    folder = dir->path() + QStringLiteral("/plain/");
    create();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].text,
             QStringLiteral("Cannot open file \"") + folder + QStringLiteral("AlphaBlend.dll\". Not a directory."));
}

void TestAlphaBlend::controlsActOnTheMainWindowAtOnce() {
    create();
    dialog->showDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto *box = control<QCheckBox>("CheckBox1");
    auto *slider = control<QSlider>("TrackBar1");

    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(slider->isEnabled());
    QVERIFY(alphaBlend(mainWindow.get()));
    QVERIFY(sameOpacity(mainWindow->windowOpacity(), 1.0)); // layered, still opaque at 255

    slider->setFocus();
    // The keys follow the steps of designedLayout: Left takes 1 from 255, PageDown takes 2 from
    // 254, and Home goes to the minimum of 10, so the window cannot be made fully transparent.
    QTest::keyClick(slider, Qt::Key_Left);
    QCOMPARE(slider->value(), 254);
    QVERIFY(sameOpacity(mainWindow->windowOpacity(), 254 / 255.0));
    QTest::keyClick(slider, Qt::Key_PageDown);
    QCOMPARE(slider->value(), 252);
    QTest::keyClick(slider, Qt::Key_Home);
    QCOMPARE(slider->value(), 10);
    QVERIFY(sameOpacity(mainWindow->windowOpacity(), 10 / 255.0));

    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(!slider->isEnabled());
    QVERIFY(sameOpacity(mainWindow->windowOpacity(), 1.0));
    // Unchecking makes the window opaque but leaves the value at 10, which the next click on the
    // box applies again.
    QCOMPARE(alphaBlendValue(mainWindow.get()), 10);
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(sameOpacity(mainWindow->windowOpacity(), 10 / 255.0));
}

void TestAlphaBlend::cancelOnlyTurnsBlendingOff() {
    create();
    dialog->showDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto *box = control<QCheckBox>("CheckBox1");
    auto *slider = control<QSlider>("TrackBar1");
    box->setChecked(true);
    slider->setValue(100);
    QVERIFY(sameOpacity(mainWindow->windowOpacity(), 100 / 255.0));

    QTest::mouseClick(control<QPushButton>("Button2"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!alphaBlend(mainWindow.get()));
    QVERIFY(sameOpacity(mainWindow->windowOpacity(), 1.0));
    // Cancel touches the main window alone. The box stays checked and the slider enabled, so the
    // controls and the window disagree until the box is changed, and the exit saves what the
    // controls show.
    QVERIFY(box->isChecked());
    QVERIFY(slider->isEnabled());

    // Moving the slider now shows nothing until the box is checked anew.
    slider->setValue(50);
    QVERIFY(sameOpacity(mainWindow->windowOpacity(), 1.0));
    QCOMPARE(alphaBlendValue(mainWindow.get()), 50);

    // Saved checked: the next start is transparent again.
    dialog.reset();
    QCOMPARE(readFile(checkBoxPath()), bytes(checkBoxFile(true)));
    create();
    QVERIFY(sameOpacity(mainWindow->windowOpacity(), 50 / 255.0));
}

void TestAlphaBlend::okCloseBoxEnterAndEsc() {
    create();
    auto *box = control<QCheckBox>("CheckBox1");
    dialog->showDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    box->setChecked(true);
    control<QSlider>("TrackBar1")->setValue(200);

    // The keys go to the check box, as they would with the user's focus there. None of the three
    // may close the dialog or undo the blending.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Escape);
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Enter);
    QVERIFY(dialog->isVisible());
    QVERIFY(alphaBlend(mainWindow.get()));

    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QVERIFY(sameOpacity(mainWindow->windowOpacity(), 200 / 255.0)); // nothing undone

    dialog->showDialog();
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->close()); // the close box hides it like "OK"
    QVERIFY(!dialog->isVisible());
    QVERIFY(alphaBlend(mainWindow.get()));
}

void TestAlphaBlend::firstShowingIsCentredAtItsSizeLaterWhereLeft() {
    create();
    dialog->showDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Under a window manager, once its frame has come.
    const auto offset = [&] { return dialog->frameGeometry().center() - screen.center(); };
    // The frame arrives some time after the window is shown, so the check is repeated until it
    // holds. One pixel is allowed because the centre of an even size falls between two pixels.
    QTRY_VERIFY2(qAbs(offset().x()) <= 1 && qAbs(offset().y()) <= 1, "not centred on the screen");
    // At its outer size as designed, whatever frame the window manager gives it.
    QCOMPARE(dialog->frameGeometry().size(), QSize(352, 156));

    dialog->move(30, 40);
    // The position is read back after the move instead of being taken as (30, 40), so the
    // comparison is with where the window really was when it was closed.
    const QPoint left = dialog->pos();
    dialog->close();
    dialog->showDialog();
    QCOMPARE(dialog->pos(), left);
}

QTEST_MAIN(TestAlphaBlend)
#include "test_AlphaBlend.moc"
