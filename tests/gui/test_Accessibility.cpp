// Every window of a run read through Qt's accessibility interface, as a
// screen reader gets it: every control a user can reach has a name, the
// names are the expected ones, the lists are tables, the link and the
// slider read as such, F10 opens the menu bar, and a notice in the status
// bar is sent as a change of its panel's name.

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSlider>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "GuiTestSupport.h"
#include "core/base/Cp1251.h"
#include "core/db/Records.h"
#include "core/desktop/AboutInfo.h"
#include "gui/AboutForm.h"
#include "gui/AlphaBlend.h"
#include "gui/BrenvikForm.h"
#include "gui/BrenvikRun.h"
#include "gui/ErrorBox.h"
#include "gui/uIndexFile.h"
#include "gui/uSearch.h"

using namespace brenvik;
using namespace brenvik::gui;

namespace {

// What a screen reader meets in a window: each object with the path of
// object names that leads to it. A list's rows and cells are its table's,
// checked on their own.
struct Met {
    // Starts with the window's own object name and gains one part per level, with "?" for a level
    // that has no object name, as in "fmSearch/?/btGo". It serves the failure messages; find()
    // compares the object's name and not this path.
    QString path;
    // Not owned here: Qt's accessibility cache keeps the interface, and it lives no longer than
    // the object behind it. A Met must therefore not be kept after its window is gone.
    QAccessibleInterface *iface;
};

// Goes depth first and puts a parent before its children, so `met` ends up in the order in which
// the tree is descended. find() relies on that order when it takes the first match.
void walk(QAccessibleInterface *iface, const QString &path, std::vector<Met> &met) {
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        // childCount() may count a place for which Qt gives no interface, so a null child is
        // passed over and its siblings are still visited.
        if (!child)
            continue;
        // An accessible element need not have a QObject behind it, so object() is checked before
        // its name is asked for.
        const QString name = child->object() ? child->object()->objectName() : QString();
        const QString childPath = path + QLatin1Char('/') + (name.isEmpty() ? QStringLiteral("?") : name);
        met.push_back({childPath, child});
        // The table itself has already been added above, so its name is still checked. Stopping
        // here keeps its cells and headings, which are data, out of the check for names.
        if (!child->tableInterface())
            walk(child, childPath, met);
    }
}

std::vector<Met> contentsOf(QWidget *window) {
    std::vector<Met> met;
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);
    // The window goes in first, ahead of its contents, so its own title is held to the same rules
    // and find() can look it up like a control.
    met.push_back({window->objectName(), root});
    walk(root, window->objectName(), met);
    return met;
}

// Roles that only lay out or frame other controls, or that only the mouse
// uses (grips). Anything else that is shown is read, clicked or typed into.
bool layoutOnly(QAccessible::Role role) {
    switch (role) {
    case QAccessible::Client:
    case QAccessible::Pane:
    case QAccessible::Border:
    case QAccessible::Grouping:
    case QAccessible::LayeredPane:
    case QAccessible::Splitter:
    case QAccessible::Separator:
    case QAccessible::Grip:
        return true;
    // A role not listed above counts as something a user meets. A new kind of control thus gets
    // reported when it has no name, rather than being passed over.
    default:
        return false;
    }
}

// Decides which elements must have a name: hidden ones and blank labels need none; of the rest,
// those that take the focus or whose role is more than layout do.
bool reachable(QAccessibleInterface *iface) {
    const QAccessible::State state = iface->state();
    if (state.invisible)
        return false;
    // A label that shows nothing (the status panel between notices) has
    // nothing to read.
    if (const auto *label = qobject_cast<const QLabel *>(iface->object()))
        if (label->text().isEmpty() && label->pixmap().isNull() && label->accessibleName().isEmpty())
            return false;
    // The focus outweighs the role: a Pane or Grouping that can be reached with the Tab key would
    // be read out, so it needs a name even though layoutOnly() holds for it.
    return state.focusable || !layoutOnly(iface->role());
}

// Returns one entry per offender, with its path and its role in hex as Qt's enum lists it; a
// nameless button at the top level of fmSearch reads "fmSearch/btGo (role 2b)". A name made of
// blanks counts as none.
QStringList unnamedIn(QWidget *window) {
    QStringList unnamed;
    for (const Met &m : contentsOf(window))
        if (reachable(m.iface) && m.iface->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << m.path + QStringLiteral(" (role ") + QString::number(m.iface->role(), 16) + QLatin1Char(')');
    return unnamed;
}

// Gives the first match, or null if there is none. Object names repeat between windows (Edit1 is a
// menu in the main window and a field in the About box), so the search is kept to one window.
// Hidden controls are found too, as reachable() is not asked.
QAccessibleInterface *find(QWidget *window, const QString &objectName) {
    for (const Met &m : contentsOf(window))
        if (m.iface->object() && m.iface->object()->objectName() == objectName)
            return m.iface;
    return nullptr;
}

// Runs `whileOpen` on the modal window that `open` brings up, then closes it.
void onModal(const std::function<void()> &open, const std::function<void(QWidget *)> &whileOpen) {
    bool seen = false;
    // Queued before open() is called, because open() does not return until the modal window is
    // closed. The window's own event loop fires the timer, and the work is done from inside it.
    QTimer::singleShot(0, [&] {
        // `whileOpen` may close the window and so destroy it. The guarded pointer then turns null,
        // and the cast below yields null instead of touching a deleted widget.
        QPointer<QWidget> modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        seen = true;
        whileOpen(modal);
        // Without this, open() would go on waiting. It is reached even when a check in `whileOpen`
        // fails, since a QVERIFY inside a lambda returns from that lambda alone.
        if (auto *dialog = qobject_cast<QDialog *>(modal.data()); dialog && dialog->isVisible())
            dialog->reject();
    });
    open();
    // If open() came back without running an event loop, the timer is still pending and holds
    // references to this function's locals. This gives it its turn while they exist.
    QCoreApplication::processEvents();
    // Without the flag, a command that opens nothing would skip all checks in `whileOpen` and the
    // test would pass.
    QVERIFY2(seen, "no modal window opened");
}

// The records hold text in code page 1251, hence the conversion. The results are dereferenced
// directly, so `nick` and `extra` must consist of characters that code page has, such as Latin and
// Cyrillic letters.
TContactEntry contact(const QString &nick, std::uint32_t uin, std::uint32_t password, const QString &extra) {
    return makeContact(*utf8ToCp1251(nick.toStdString()), uin, password, *utf8ToCp1251(extra.toStdString()));
}

// The events sent while the handler is installed: kind, object, and the
// object's name at that moment.
struct SentEvent {
    QAccessible::Event type;
    QObject *object;
    // Taken when the event arrives, because the panel's name moves on: asked later, it would give
    // the latest text and not the one announced.
    QString name;
};

// The update handler is a plain function pointer and can capture nothing, so it shares this list
// with the test. The list outlives a test and cleanup() does not empty it; clear it before
// recording.
std::vector<SentEvent> &sentEvents() {
    static std::vector<SentEvent> events;
    return events;
}

// Passed to QAccessible::installUpdateHandler(). An event without an interface is recorded with an
// empty name, so it still counts as sent.
void recordEvent(QAccessibleEvent *event) {
    QAccessibleInterface *iface = event->accessibleInterface();
    sentEvents().push_back({event->type(), event->object(), iface ? iface->text(QAccessible::Name) : QString()});
}

} // namespace

// For each test, init() enters a folder, the test itself calls start(), and cleanup() ends the run
// and leaves the folder. start() is not part of init() because two tests first write the database
// and index files that the run is to find.
class TestAccessibility : public brenvik::test::ProgramFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyReachableControlHasAName();
    void namesAreTheExpectedOnes_data();
    void namesAreTheExpectedOnes();
    void entryFieldsAreLabelledByTheirLabels();
    void listsAreNamedTables();
    void sliderReadsItsValueFrom10To255();
    void emailIsALinkThatOpensTheMailAndWebIsText();
    void statusPanelsReadTheirTextAndHints();
    void f10OpensTheFirstMenu();
    void aNoticeIsSentAsANewNameOfItsPanel();

private:
    void start();
    void showAndActivate();
    // The windows of a run, each shown while it is read; modal ones through
    // the command that opens them.
    void readEveryWindow(const std::function<void(const QString &, QWidget *)> &read);
    // Dereferences `run`, so it may be called only after start(); the same goes for panel0().
    TForm1 &form() { return run->mainWindow(); }
    QLabel *panel0() { return form().findChild<QLabel *>(QStringLiteral("StatusBar1Panel0")); }

    // Null until start() and again after cleanup(), so no window or database state passes from one
    // test to the next.
    std::unique_ptr<BrenvikRun> run;
};

void TestAccessibility::initTestCase() {
    QVERIFY(setUpProgram());
}

void TestAccessibility::init() {
    QVERIFY(enterFolder());
}

void TestAccessibility::cleanup() {
    // Comes first so that the events of closing windows are not recorded, and so that a test which
    // failed halfway does not leave its handler installed for the next one.
    QAccessible::installUpdateHandler(nullptr);
    // The run ends before the folder is left, since it was started on files and paths belonging to
    // that folder.
    run.reset();
    leaveFolder();
}

void TestAccessibility::start() {
    run = std::make_unique<BrenvikRun>(DefaultDatabaseName, path(QStringLiteral("Data/")));
}

// Key presses and popups depend on the window being active, which the window system grants with a
// delay, hence the wait. A failure here returns from this helper only; the calling test is marked
// as failed but goes on.
void TestAccessibility::showAndActivate() {
    form().show();
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
}

// Calls `read` nine times, each with a title and a window that is open at that moment. The titles
// are the keys used in the rows of namesAreTheExpectedOnes_data(), so both must change together.
// Popups and modal boxes may be gone once `read` returns, so don't keep the pointer.
void TestAccessibility::readEveryWindow(const std::function<void(const QString &, QWidget *)> &read) {
    start();
    showAndActivate();
    read(QStringLiteral("main window"), &form());

    // The menu of a row: over a contact of its own, selected.
    form().database().AddContact(contact(QStringLiteral("Анна"), 12345, 678, QStringLiteral("дом")));
    // The search starts at the central widget because the index window also has a list named
    // lvMain.
    auto *list = form().centralWidget()->findChild<QAbstractItemView *>(QStringLiteral("lvMain"));
    // The database starts empty, so row 0 is the contact just added.
    list->setCurrentIndex(list->model()->index(0, 0));
    brenvik::test::pressMenuKey(list);
    // The menu is a popup and not a modal window, so it is still open after the key press and can
    // be read directly, without onModal(). It is null if the key brought up no menu.
    QWidget *rowMenu = QApplication::activePopupWidget();
    QVERIFY2(rowMenu, "no menu of the rows");
    read(QStringLiteral("row menu"), rowMenu);
    rowMenu->close();

    TfmIndexFile *index = form().indexWindow();
    // The index, search and transparency windows are shown without blocking, so they are read in
    // line. Each is closed before the next step, which keeps the modal window that onModal() looks
    // for the one its command opened.
    index->show();
    read(QStringLiteral("index window"), index);
    index->close();

    run->searchDialog().showBeside(&form());
    read(QStringLiteral("search window"), &run->searchDialog());
    run->searchDialog().close();

    run->transparencyDialog().showDialog();
    read(QStringLiteral("transparency dialog"), &run->transparencyDialog());
    run->transparencyDialog().close();

    // These commands wait until their dialog is closed, so the reading has to happen from inside,
    // through onModal().
    onModal([this] { form().About1Click(); }, [&](QWidget *box) { read(QStringLiteral("About box"), box); });
    onModal([this] { form().NewContact1Click(); },
            [&](QWidget *dialog) { read(QStringLiteral("entry dialog (add)"), dialog); });
    onModal([this] { form().Open1Click(); }, [&](QWidget *dialog) { read(QStringLiteral("open dialog"), dialog); });

    // The real error box, not the seam.
    setMessageSink({});
    onModal([] { showErrorBox(QStringLiteral("Read beyond end of file")); },
            [&](QWidget *box) { read(QStringLiteral("error box"), box); });
    // Puts a collecting sink back, so that later messages land in `shown` rather than in a box
    // that waits for a click. It is reached even if the error box failed to open, as the check in
    // onModal() returns from onModal() alone.
    setMessageSink([this](const ShownMessage &message) { shown.push_back(message); });
}

void TestAccessibility::everyReachableControlHasAName() {
    QStringList windows;
    readEveryWindow([&](const QString &window, QWidget *widget) {
        windows << window;
        const QStringList unnamed = unnamedIn(widget);
        // A failure ends the reading of this window only; the others are still opened and checked,
        // so one run reports the gaps of all of them.
        QVERIFY2(unnamed.isEmpty(), qPrintable(window + QStringLiteral(": no name for ") + unnamed.join(", ")));
    });
    // Guards against a pass by omission: if readEveryWindow() returned early, say because no row
    // menu came up, the count falls short of 9. Raise it when a window is added there.
    QCOMPARE(windows.size(), 9);
}

void TestAccessibility::namesAreTheExpectedOnes_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description"); // "*" for any

    // Builds one data row. `window` and `control` are read as Latin-1 and must stay plain ASCII,
    // while the names may be Cyrillic. A row without a description gets "*", which leaves the
    // description unchecked; an empty string would demand an empty one.
    const auto row = [](const char *window, const char *control, QAccessible::Role role, const QString &name,
                        const QString &description = QStringLiteral("*")) {
        // The window is part of the tag because control names repeat: "main window lvMain" and
        // "index window lvMain" are different rows.
        QTest::addRow("%s %s", window, control)
            << QString::fromLatin1(window) << QString::fromLatin1(control) << int(role) << name << description;
    };
    using A = QAccessible;
    const QString email = QString::fromUtf8(about::SupportEmail);
    const QString web = QString::fromUtf8(about::WebAddress);

    row("main window", "Form1", A::Window, "Brenvik 2.0");
    row("main window", "MainMenu1", A::MenuBar, "Главное меню");
    row("main window", "File1", A::PopupMenu, "Файл");
    row("main window", "Edit1", A::PopupMenu, "Правка");
    row("main window", "View1", A::PopupMenu, "Вид");
    row("main window", "Help1", A::PopupMenu, "Помощь");
    row("main window", "New1", A::MenuItem, "Новый");
    row("main window", "Undo1", A::MenuItem, "Отменить");
    row("main window", "Redo1", A::MenuItem, "Вернуть");
    row("main window", "About1", A::MenuItem, "О программе");
    row("main window", "ToolBar1", A::ToolBar, "Панель инструментов");
    // This object name is Qt's own, for the button that opens the toolbar items that do not fit.
    // find() does not ask whether it is visible, so the row does not depend on the window's width.
    row("main window", "qt_toolbar_ext_button", A::ButtonMenu, "Другие кнопки");
    row("main window", "ToolButton1", A::Button, "Новая база контактов");
    row("main window", "ToolButton2", A::Button, "Открыть");
    row("main window", "ToolButton9", A::Button, "Найти", "Произвести поиск контакта в базе");
    row("main window", "ToolButton7", A::Button, "Добавить контакт");
    row("main window", "ToolButton8", A::Button, "Удалить контакт");
    row("main window", "EditData1", A::Button, "Редактировать контакт");
    row("main window", "lvMain", A::Table, "Контакты");
    row("main window", "StatusBar1", A::StatusBar, "Строка состояния");
    row("main window", "StatusBar1Panel1", A::StaticText, "Tervane Inc.");

    row("row menu", "PopupMenu1", A::PopupMenu, "Меню контакта");
    row("row menu", "CopyNick1", A::MenuItem, "Копировать ник");
    row("row menu", "CopyUin1", A::MenuItem, "Копировать UIN");
    row("row menu", "CopyPassword1", A::MenuItem, "Копировать пароль");

    row("index window", "fmIndexFile", A::Window, "Индексный файл");
    row("index window", "lvMain", A::Table, "Записи индексного файла");
    row("index window", "btHide", A::Button, "Спрятать");

    row("search window", "fmSearch", A::Dialog, "Поиск контакта");
    row("search window", "edQuery", A::EditableText, "Запрос:");
    row("search window", "btGo", A::Button, "Искать");
    row("search window", "lvResult", A::Table, "Результат");

    row("transparency dialog", "AlBl", A::Dialog, "Настройка прозрачности");
    row("transparency dialog", "GroupBox1", A::Grouping, "Прозрачность");
    row("transparency dialog", "TrackBar1", A::Slider, "Прозрачность", "Непрозрачность главного окна, от 10 до 255");
    // These two labels stand for the ends of the slider and must agree with the range that
    // sliderReadsItsValueFrom10To255() expects.
    row("transparency dialog", "Label1", A::StaticText, "10");
    row("transparency dialog", "Label2", A::StaticText, "255");
    row("transparency dialog", "CheckBox1", A::CheckBox, "Использовать прозрачность");
    row("transparency dialog", "Button1", A::Button, "OK");
    row("transparency dialog", "Button2", A::Button, "Отмена");

    row("About box", "AboutBrenvik", A::Dialog, "О программе");
    row("About box", "Label1", A::StaticText, "Brenvik");
    row("About box", "Label2", A::StaticText, "Professional");
    row("About box", "Label9", A::StaticText, "Автор программы - " + QString::fromUtf8(about::AuthorName),
        QString::fromUtf8(about::AuthorRegion));
    row("About box", "Label7", A::Link, email);
    row("About box", "Label6", A::StaticText, web, web);
    row("About box", "Edit1", A::EditableText, "№ " + QString::fromUtf8(about::MessengerService) + ':');
    row("About box", "Image1", A::Graphic, "Рисунок: визитная карточка");
    row("About box", "SpeedButton1", A::Button, "Закрыть");

    row("entry dialog (add)", "fmAddEditEntry", A::Dialog, "Добавить новую запись");
    row("entry dialog (add)", "edCPU", A::EditableText, "Ник контакта:");
    row("entry dialog (add)", "Edit1", A::EditableText, "UIN:", "Только цифры");
    row("entry dialog (add)", "MaskEdit1", A::EditableText, "Пароль:", "Только цифры");
    row("entry dialog (add)", "edOS", A::EditableText, "Доплнительно:");
    // Spelt here with Cyrillic letters, unlike the Latin "OK" of the transparency dialog. The two
    // look alike but do not compare equal, so don't copy one over the other.
    row("entry dialog (add)", "btOk", A::Button, "ОК");
    row("entry dialog (add)", "btCancel", A::Button, "Отмена");

    // The object name is the one Qt gives the icon of a QMessageBox, so this row holds only while
    // the error box is built on that class.
    row("error box", "qt_msgboxex_icon_label", A::Graphic, "Ошибка");
}

// Runs once per data row, and each time opens all the windows of a fresh run, checking the one
// control in the window whose title matches.
void TestAccessibility::namesAreTheExpectedOnes() {
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, description);
    bool read = false;
    readEveryWindow([&](const QString &title, QWidget *widget) {
        if (title != window)
            return;
        read = true;
        QAccessibleInterface *iface = find(widget, control);
        QVERIFY2(iface, qPrintable(control + QStringLiteral(" is not among the window's controls")));
        // A list may be a tree or a table view; both read as a table.
        if (role == QAccessible::Table)
            QVERIFY2(iface->tableInterface(), qPrintable(control + QStringLiteral(" is no table")));
        else
            QCOMPARE(int(iface->role()), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        if (description != QLatin1String("*"))
            QCOMPARE(iface->text(QAccessible::Description), description);
    });
    // Catches a row whose window title matches none that readEveryWindow() reports; otherwise a
    // misspelt title would check nothing and pass.
    QVERIFY(read);
}

void TestAccessibility::entryFieldsAreLabelledByTheirLabels() {
    start();
    onModal([this] { form().NewContact1Click(); },
            [](QWidget *dialog) {
                // The names of field and label do not follow each other (Edit1 goes with laOS,
                // edOS with Label1), so the pairs are written out.
                const std::pair<const char *, const char *> pairs[] = {
                    {"edCPU", "laCPU"}, {"Edit1", "laOS"}, {"MaskEdit1", "laRAMSpace"}, {"edOS", "Label1"}};
                for (const auto &[field, label] : pairs) {
                    QAccessibleInterface *iface = find(dialog, QLatin1String(field));
                    QVERIFY(iface);
                    const auto relations = iface->relations(QAccessible::Label);
                    // Exactly one label is wanted: with none the field is not tied to its text,
                    // with two it is unclear which is read. The size is tested first, so first()
                    // is not called on an empty list.
                    QVERIFY2(relations.size() == 1 &&
                                 relations.first().first->object()->objectName() == QLatin1String(label),
                             field);
                }
            });
}

void TestAccessibility::listsAreNamedTables() {
    start();
    // Must come before the search below, which would otherwise have nothing to find.
    form().database().AddContact(contact(QStringLiteral("Анна"), 12345, 678, QStringLiteral("дом")));
    // "нн" is the middle of "Анна", so the result list holds the same single contact as the main
    // list.
    run->searchDialog().findChild<QLineEdit *>(QStringLiteral("edQuery"))->setText(QStringLiteral("нн"));
    run->searchDialog().btGoClick();
    // A tree lays out its rows when shown, as every window is that a screen
    // reader reads.
    showAndActivate();
    form().indexWindow()->show();
    run->searchDialog().showBeside(&form());

    struct Case {
        QWidget *window;
        const char *list;
        QStringList header;
        QStringList firstRow;
    };
    const QStringList contactHeader{"Ник", "UIN", "Пароль", "Дополнительно"};
    const QStringList contactRow{"Анна", "12345", "678", "дом"};
    const Case cases[] = {
        {form().centralWidget(), "lvMain", contactHeader, contactRow},
        {form().indexWindow(), "lvMain", {"Процессор", "Индекс"}, {"Анна", "0"}},
        {&run->searchDialog(), "lvResult", contactHeader, contactRow},
    };
    for (const Case &c : cases) {
        auto *view = c.window->findChild<QAbstractItemView *>(QLatin1String(c.list));
        QVERIFY(view);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view);
        QVERIFY(!iface->text(QAccessible::Name).isEmpty());
        QAccessibleTableInterface *table = iface->tableInterface();
        QVERIFY2(table, c.list);
        // The headings come through columnDescription() and do not count as a row, so one contact
        // gives a row count of 1.
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->columnCount(), c.header.size());
        for (int column = 0; column < c.header.size(); ++column) {
            QCOMPARE(table->columnDescription(column), c.header[column]);
            QAccessibleInterface *cell = table->cellAt(0, column);
            QVERIFY(cell);
            // A cell's name is its text, which is what gets read when the user moves through the
            // table; for column 1 of the contact lists that is "12345".
            QCOMPARE(cell->text(QAccessible::Name), c.firstRow[column]);
        }
    }
}

void TestAccessibility::sliderReadsItsValueFrom10To255() {
    start();
    auto *slider = run->transparencyDialog().findChild<QSlider *>(QStringLiteral("TrackBar1"));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(slider);
    QAccessibleValueInterface *value = iface->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->minimumValue().toInt(), 10);
    QCOMPARE(value->maximumValue().toInt(), 255);
    QCOMPARE(value->currentValue().toInt(), 255);
    slider->setValue(180);
    // The same interface object must follow the slider: it said 255 before and has to say 180 now,
    // so a value remembered from the first query would fail.
    QCOMPARE(value->currentValue().toInt(), 180);
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("180"));
    // A screen reader sets it as well as reads it.
    value->setCurrentValue(40);
    QCOMPARE(slider->value(), 40);
}

void TestAccessibility::emailIsALinkThatOpensTheMailAndWebIsText() {
    start();
    // The box is not shown here; find() works on its widgets all the same.
    QWidget *box = &run->aboutBox();
    QAccessibleInterface *email = find(box, QStringLiteral("Label7"));
    QVERIFY(email);
    QCOMPARE(email->role(), QAccessible::Link);
    QVERIFY(email->state().linked);
    QAccessibleActionInterface *actions = email->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // No mail program is to be found, so opening the mail fails as a click
    // on the label does.
    actions->doAction(QAccessibleActionInterface::pressAction());
    // The error goes to the message sink, so the press can be checked without a box that waits for
    // a click. Exactly one entry shows that the press acted once.
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown.front().text, QStringLiteral("Error: 915ui"));

    QAccessibleInterface *web = find(box, QStringLiteral("Label6"));
    QVERIFY(web);
    QCOMPARE(web->role(), QAccessible::StaticText);
    // Either form is accepted: no action interface at all, or one that does not offer a press.
    // Both mean that a screen reader will not present the address as something to activate.
    QVERIFY(!web->actionInterface() ||
            !web->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
}

void TestAccessibility::statusPanelsReadTheirTextAndHints() {
    QFile::remove(path("data.db"));
    // Two contacts and an index that lacks one: the index is rebuilt at start.
    {
        // The inner block matters: both files are closed, and so fully written, at its end, before
        // start() reads them.
        QFile data(path("data.db"));
        QVERIFY(data.open(QIODevice::WriteOnly));
        // The records are written as they lie in memory, one after the other, so the file is
        // exactly two times sizeof(TContactEntry) long and "b" is record 0.
        for (const TContactEntry &c : {contact("b", 1, 2, {}), contact("a", 1, 2, {})})
            data.write(reinterpret_cast<const char *>(&c), sizeof c);
        QFile index(path("data.idb"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        ShortString25 key;
        key.assign("b");
        // The index knows "b" at record 0 and nothing of "a": one entry for two contacts, which
        // makes the program rebuild it.
        const TIndexEntry only = makeIndexEntry(0, key);
        index.write(reinterpret_cast<const char *>(&only), sizeof only);
    }
    start();
    QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(panel0());
    QCOMPARE(panel->role(), QAccessible::StaticText);
    QCOMPARE(panel->text(QAccessible::Name), QStringLiteral("Индекс обновлён"));
    QCOMPARE(panel->text(QAccessible::Description), QStringLiteral("Индекс не соответствовал базе и был перестроен"));

    // A long hint is read while it is shown, and the notice again after it.
    QStatusTipEvent hint(QStringLiteral("Произвести поиск контакта в базе"));
    // This is the event Qt sends when the pointer rests on an action with a status tip.
    // sendEvent() delivers it before returning, so the name can be checked at once.
    QCoreApplication::sendEvent(&form(), &hint);
    QCOMPARE(panel->text(QAccessible::Name), QStringLiteral("Произвести поиск контакта в базе"));
    // An empty tip is how Qt says the hint is over. The braces are needed: with parentheses,
    // `gone(QString())` would declare a function.
    QStatusTipEvent gone{QString()};
    QCoreApplication::sendEvent(&form(), &gone);
    QCOMPARE(panel->text(QAccessible::Name), QStringLiteral("Индекс обновлён"));

    // New puts how to take it back in place of the notice; New of a
    // database already empty clears the panel, and with it the name.
    form().New1Click();
    QCOMPARE(panel->text(QAccessible::Name), QStringLiteral("Ctrl+Z вернёт базу"));
    QCOMPARE(panel->text(QAccessible::Description), QStringLiteral("База очищена; Ctrl+Z вернёт контакты"));
    form().New1Click();
    QCOMPARE(panel->text(QAccessible::Name), QString());
}

void TestAccessibility::f10OpensTheFirstMenu() {
    start();
    showAndActivate();
    QMenu *file = form().findChild<QMenu *>(QStringLiteral("File1"));
    QTest::keyClick(&form(), Qt::Key_F10);
    // Opening the menu may take a few turns of the event loop, so the comparison is repeated until
    // it holds or times out.
    QTRY_COMPARE(QApplication::activePopupWidget(), file);
    QCOMPARE(form().menuBar()->activeAction(), file->menuAction());
    // The arrow keys go on along the menu bar.
    QTest::keyClick(file, Qt::Key_Right);
    QTRY_COMPARE(QApplication::activePopupWidget(), form().findChild<QMenu *>(QStringLiteral("Edit1")));
    // Two steps: the first Escape goes to the open menu, the second to the menu bar itself, which
    // may still hold the keyboard after its menu has closed.
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QTest::keyClick(form().menuBar(), Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());
}

void TestAccessibility::aNoticeIsSentAsANewNameOfItsPanel() {
    // Qt sends accessibility events only while a screen reader's bus is
    // there; the AT-SPI pass runs this test with one, which Qt joins soon
    // after start.
    if (qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
        QVERIFY2(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000),
                 "the accessibility bus was not joined");
    // Without a listener Qt sends no events, and the checks below would fail for a reason that has
    // nothing to do with the program; hence a skip.
    if (!QAccessible::isActive())
        QSKIP("no accessibility bus: run under the AT-SPI pass (tests/a11y/run)");
    sentEvents().clear();
    // Installed before start(), because the notice about the index is put on the panel while the
    // run is being set up.
    QAccessible::installUpdateHandler(recordEvent);
    {
        QFile data(path("data.db"));
        QVERIFY(data.open(QIODevice::WriteOnly));
        const TContactEntry c = contact("a", 1, 2, {});
        data.write(reinterpret_cast<const char *>(&c), sizeof c);
        QFile index(path("data.idb"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        // Two entries for a single contact: the index does not match the database, so the run
        // rebuilds it and has a notice to show.
        index.write(QByteArray(int(sizeof(TIndexEntry)) * 2, '\0'));
    }
    start();
    // Kind, object and name must all match in one event. A change of name on another widget, or of
    // the panel to another text, does not count.
    const auto namedOnPanel = [this](const QString &name) {
        for (const SentEvent &e : sentEvents())
            if (e.type == QAccessible::NameChanged && e.object == panel0() && e.name == name)
                return true;
        return false;
    };
    QVERIFY(namedOnPanel(QStringLiteral("Индекс обновлён")));

    // Drops the events of the start, so that what is found next was sent because of the hint.
    sentEvents().clear();
    QStatusTipEvent hint(QStringLiteral("Произвести поиск контакта в базе"));
    QCoreApplication::sendEvent(&form(), &hint);
    QVERIFY(namedOnPanel(QStringLiteral("Произвести поиск контакта в базе")));
    QAccessible::installUpdateHandler(nullptr);
}

QTEST_MAIN(TestAccessibility)
#include "test_Accessibility.moc"
