#include "gui/BrenvikForm.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <utility>

#include "core/base/Cp1251.h"
#include "core/base/IoError.h"
#include "core/db/RecordFile.h"
#include "core/db/StartFile.h"
#include "gui/AboutForm.h"
#include "gui/Accessibility.h"
#include "gui/AlphaBlend.h"
#include "gui/CommandLine.h"
#include "gui/ErrorBox.h"
#include "gui/ErrorReport.h"
#include "gui/FileTypes.h"
#include "gui/ListViews.h"
#include "gui/OpenDialog.h"
#include "gui/Pictures.h"
#include "gui/SecretClipboard.h"
#include "gui/WindowBehaviours.h"
#include "gui/WindowSettings.h"
#include "gui/uAddEditEntry.h"
#include "gui/uIndexFile.h"
#include "gui/uSearch.h"

using namespace brenvik;
using namespace brenvik::gui;

namespace {

// A panel of the status bar that its owner paints.
class OwnerDrawnPanel : public QWidget {
public:
    using Painter = std::function<void(QPainter &, const QRect &)>;
    OwnerDrawnPanel(QWidget *parent, Painter paint) : QWidget(parent), paint(std::move(paint)) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        guarded([&] { paint(painter, rect()); });
    }

private:
    Painter paint;
};

// A hint "short|long": tool tips show the short part, the status bar the
// long one.
QString shortHint(const QString &hint) {
    return hint.section(QLatin1Char('|'), 0, 0);
}

QAction *makeAction(QObject *parent, const char *name, const QString &caption, int pictureNumber = -1) {
    auto *action = new QAction(caption, parent);
    action->setObjectName(QLatin1String(name));
    if (pictureNumber >= 0)
        action->setIcon(picture(pictureNumber));
    return action;
}

template <class Item>
void setHint(Item *item, const QString &hint) {
    item->setToolTip(shortHint(hint));
    item->setStatusTip(longHint(hint));
}

// The names the windows ask for are those of the system they were drawn on.
// "MS Sans Serif" would otherwise fall to DejaVu Sans, far wider than it,
// and crowd every window; Liberation Sans has Arial's widths, close to it.
void addFaceSubstitutes() {
    static const bool added = [] {
        QFont::insertSubstitutions(
            QStringLiteral("MS Sans Serif"),
            {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans")});
        return true;
    }();
    (void)added;
}

const QString IndexRebuiltText = QStringLiteral("Индекс обновлён");
const QString IndexRebuiltFullText = QStringLiteral("Индекс не соответствовал базе и был перестроен");
const QString ReadOnlyText = QStringLiteral("Только чтение");
const QString ReadOnlyFullText = QStringLiteral(
    "База открыта другой программой: добавлять, изменять и удалять контакты можно, когда та программа её закроет");

// What the status bar says an undo or a redo did: "Отменено: добавление
// «nick»" and the like.
QString changeText(const QString &done, const ChangeSummary &change) {
    const QString nick = QString::fromStdString(cp1251ToUtf8(change.nick));
    switch (change.kind) {
    case ChangeKind::Add:
        return done + QStringLiteral(": добавление «%1»").arg(nick);
    case ChangeKind::Edit:
        return done + QStringLiteral(": изменение «%1»").arg(nick);
    case ChangeKind::Delete:
        return done + QStringLiteral(": удаление «%1»").arg(nick);
    case ChangeKind::New:
        break;
    }
    return done + QStringLiteral(": очистка базы");
}

// The main list's columns that its rows' menu copies.
enum ContactColumn { NickColumn = 0, UinColumn = 1, PasswordColumn = 2 };

// The file a drag brings, if it is one the window opens: a single local
// data or index file. Anything else is refused before it is dropped: a drop
// is easily a slip, and opening a file of another kind as a database would
// build an index beside it. The open dialog still opens any file chosen.
std::optional<QString> droppedDatabase(const QMimeData *data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().first().isLocalFile())
        return std::nullopt;
    const QFileInfo file(data->urls().first().toLocalFile());
    const QString suffix = file.suffix();
    if (!file.isFile() ||
        (suffix != QLatin1String("lif") && suffix != QLatin1String("db") && suffix != QLatin1String("idb")))
        return std::nullopt;
    return file.absoluteFilePath();
}

// Accepts a drag of a database as a copy, or as a link where the source
// offers no copy, never as a move: a file manager deletes the original of
// a file whose move was accepted. The file accepted, if any.
std::optional<QString> acceptDatabaseDrag(QDropEvent *event) {
    if (std::optional<QString> file = droppedDatabase(event->mimeData())) {
        for (const Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction}) {
            if (event->possibleActions() & action) {
                event->setDropAction(action);
                event->accept();
                return file;
            }
        }
    }
    event->ignore();
    return std::nullopt;
}

// A change waits on the main thread, up to ChangeWaitLimit, while other
// programs read the database; the wait cursor shows it.
void showLockWait(bool waiting) {
    if (waiting)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

// Runs the change `body`. False when it was made; true when other programs
// reading the database held it off, which changed nothing and is shown, so
// that the entry dialog can open again with what was typed.
bool heldOffByReaders(const std::function<void()> &body) {
    try {
        body();
        return false;
    } catch (const IoError &error) {
        if (error.code() != io::ReadersHoldDatabase)
            throw;
        showError(error);
        return true;
    }
}

} // namespace

TForm1::TForm1(const std::string &databaseName, const QString &dataFolder, QWidget *parent)
    : TForm1(StartDatabase{databaseName, std::nullopt}, dataFolder, parent) {}

TForm1::TForm1(const StartDatabase &start, const QString &dataFolder, QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      database_(mainRows_, indexRows_), start_(start), dataFolder_(dataFolder) {
    addFaceSubstitutes();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Brenvik 2.0"));
    setWindowIcon(programIcon());
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setOuterSize(this, QSize(551, 374));

    createActions();
    createMenus();
    createPanel();
    createRowMenu();
    createStatusBar();
    setAcceptDrops(true);

    // F10 opens the menu bar, as on the common desktops.
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this, this, &TForm1::openMenuBar);
    menuKey->setObjectName(QStringLiteral("MenuBarKey"));

    lvMain->setFocus();

    // Tool tips for the whole program, settled once the window is built and
    // before its creation steps run.
    installToolTipSettings();
    new EdgeSnapper(this);
    new MaximiseRefusal(this);
    new StatusHintRelay(this, statusPanel0);

    setLockWaitObserver(showLockWait);
    FormCreate();
}

TForm1::~TForm1() {
    FormDestroy();
    setLockWaitObserver({});
}

void TForm1::FormCreate() {
    // An error ends the creation steps; the window itself still opens.
    guarded([this] {
        fmIndexFile = new TfmIndexFile(this, indexRows_, actIndexFile);
        // Ctrl+I also hides the index window while it is the active one.
        fmIndexFile->addAction(actIndexFile);

        showIndexState(false);
        try {
            openStartDatabase(database_, start_);
        } catch (const IoError &error) {
            if (error.code() != io::SharingViolation)
                throw;
            openHeldElsewhere(start_.name);
        }
        if (!readOnly_) {
            shownDatabase_ = start_.name;
            afterOpening();
        }

        LoadSettings();
        RegisterFileTypes();
    });
}

void TForm1::FormDestroy() {
    guarded([this] { SaveSettings(); });
}

void TForm1::setVisible(bool visible) {
    if (visible && !isVisible()) {
        switch (caption_) {
        case Caption::Showing:
            return; // on its way
        case Caption::Shown:
            break; // the animation has arrived
        default: {
            caption_ = Caption::Showing;
            bool animating = false;
            guarded([&] {
                animating = FormShow([this] {
                    // Unless the window was hidden again meanwhile.
                    if (caption_ != Caption::Showing)
                        return;
                    caption_ = Caption::Shown;
                    setVisible(true);
                });
            });
            if (animating)
                return;
        }
        }
    }
    caption_ = Caption::Still;
    QMainWindow::setVisible(visible);
}

void TForm1::closeEvent(QCloseEvent *event) {
    switch (caption_) {
    case Caption::Closing:
        // Already on its way.
        event->ignore();
        return;
    case Caption::Closed:
        // The animation has arrived.
        caption_ = Caption::Still;
        QMainWindow::closeEvent(event);
        return;
    default:
        break;
    }
    bool animating = false;
    guarded([&] {
        animating = FormClose([this] {
            caption_ = Caption::Closed;
            close();
        });
    });
    if (animating) {
        caption_ = Caption::Closing;
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

bool TForm1::FormShow(std::function<void()> then) {
    // Before the window appears: from the screen's corner to where it will be.
    return animateCaption(this, QRect(0, 0, 0, 0), frameGeometry(), std::move(then));
}

bool TForm1::FormClose(std::function<void()> then) {
    // While the window is still on the screen.
    return animateCaption(this, frameGeometry(), QRect(0, 0, 0, 0), std::move(then));
}

void TForm1::LoadSettings() {
    loadWindowSettings({this, StBarVis1, ToolBarVis1, StatusBar1, ToolBar1}, dataFolder_);
}

void TForm1::SaveSettings() {
    saveWindowSettings({this, StBarVis1, ToolBarVis1, StatusBar1, ToolBar1}, dataFolder_);
}

void TForm1::RegisterFileTypes() {
    brenvik::gui::RegisterFileTypes();
}

void TForm1::StatusBar1DrawPanel(QPainter &painter, const QRect &rect) {
    paintMakerName(painter, rect, StatusBar1->palette());
}

void TForm1::createActions() {
    alMain = new QObject(this);
    alMain->setObjectName(QStringLiteral("alMain"));

    actAddNewEntry = makeAction(alMain, "actAddNewEntry", QStringLiteral("&Добавить контакт..."), 6);
    actAddNewEntry->setShortcut(QKeySequence(Qt::Key_Insert));
    setHint(actAddNewEntry, QStringLiteral("Добавить контакт"));
    connect(actAddNewEntry, &QAction::triggered, this, &TForm1::NewContact1Click);

    actEditEntry = makeAction(alMain, "actEditEntry", QStringLiteral("Редактировать контакт"), 10);
    actEditEntry->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    setHint(actEditEntry, QStringLiteral("Редактировать контакт"));
    actEditEntry->setEnabled(false);
    connect(actEditEntry, &QAction::triggered, this, &TForm1::EditContact1Click);

    actDeleteEntry = makeAction(alMain, "actDeleteEntry", QStringLiteral("Удалить контакт"), 11);
    actDeleteEntry->setShortcut(QKeySequence(Qt::Key_Delete));
    setHint(actDeleteEntry, QStringLiteral("Удалить контакт"));
    actDeleteEntry->setEnabled(false);
    connect(actDeleteEntry, &QAction::triggered, this, &TForm1::deleteContact1Click);

    actSearch = makeAction(alMain, "actSearch", QStringLiteral("&Найти..."), 7);
    actSearch->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    setHint(actSearch, QStringLiteral("Найти|Произвести поиск контакта в базе"));
    connect(actSearch, &QAction::triggered, this, &TForm1::SearchContact1Click);

    actIndexFile = makeAction(alMain, "actIndexFile", QStringLiteral("Индексный &файл"), 6);
    actIndexFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    setHint(actIndexFile, QStringLiteral("Индексный файл|Показать или спрятать окно \"Индексный файл\""));
    actIndexFile->setCheckable(true);
    // Only a run of the command shows or hides the window; the window
    // clearing the check mark when it closes must not run it again.
    connect(actIndexFile, &QAction::triggered, this, [this](bool checked) {
        guarded([&] {
            if (!fmIndexFile)
                return;
            if (checked) {
                fmIndexFile->show();
                fmIndexFile->raise();
                fmIndexFile->activateWindow();
            } else {
                fmIndexFile->close();
            }
        });
    });

    // The commands' shortcuts belong to the main window whether or not a
    // menu shows them.
    addActions({actAddNewEntry, actEditEntry, actDeleteEntry, actSearch, actIndexFile});
}

QAction *TForm1::linkedItem(QMenu *menu, QAction *command, const char *name) {
    // A menu item linked to a command shows the command's caption, shortcut,
    // picture, enabling and check mark, and runs the command. The shortcut is
    // only shown here: the command itself carries it, so the key has exactly
    // one owner.
    auto *item = menu->addAction(QString());
    item->setObjectName(QLatin1String(name));
    item->setMenuRole(QAction::NoRole);
    auto follow = [item, command] {
        QString text = command->text();
        if (!command->shortcut().isEmpty())
            text += QLatin1Char('\t') + command->shortcut().toString(QKeySequence::NativeText);
        item->setText(text);
        item->setStatusTip(command->statusTip());
        item->setIcon(command->icon());
        item->setEnabled(command->isEnabled());
        item->setCheckable(command->isCheckable());
        item->setChecked(command->isChecked());
    };
    follow();
    connect(command, &QAction::changed, item, follow);
    connect(command, &QAction::toggled, item, follow);
    connect(item, &QAction::triggered, command, [command] {
        // The item's own check mark follows the command's, not the click.
        command->trigger();
    });
    return item;
}

void TForm1::createMenus() {
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    bar->setAccessibleName(QStringLiteral("Главное меню"));

    QMenu *File1 = bar->addMenu(QStringLiteral("Файл"));
    File1->setObjectName(QStringLiteral("File1"));
    File1->setAccessibleName(File1->title());
    New1 = makeAction(File1, "New1", QStringLiteral("Новый"), 0);
    New1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(New1, &QAction::triggered, this, &TForm1::New1Click);
    Open1 = makeAction(File1, "Open1", QStringLiteral("Открыть..."), 1);
    Open1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(Open1, &QAction::triggered, this, &TForm1::Open1Click);
    Exit1 = makeAction(File1, "Exit1", QStringLiteral("Выход"), 14);
    // The program's own key as well as the window manager's, and the one
    // that quits programs on the Linux desktops. The menu shows the first.
    Exit1->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_F4), QKeySequence(Qt::CTRL | Qt::Key_Q)});
    Exit1->setMenuRole(QAction::NoRole);
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    File1->addAction(New1);
    File1->addAction(Open1);
    File1->addSeparator()->setObjectName(QStringLiteral("N1"));
    File1->addAction(Exit1);

    QMenu *Edit1 = bar->addMenu(QStringLiteral("Правка"));
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setAccessibleName(Edit1->title());
    Undo1 = makeAction(Edit1, "Undo1", QStringLiteral("&Отменить"));
    Undo1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    setHint(Undo1, QStringLiteral("Отменить|Отменить последнее изменение базы"));
    connect(Undo1, &QAction::triggered, this, &TForm1::Undo1Click);
    Redo1 = makeAction(Edit1, "Redo1", QStringLiteral("&Вернуть"));
    Redo1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    setHint(Redo1, QStringLiteral("Вернуть|Вернуть отменённое изменение базы"));
    connect(Redo1, &QAction::triggered, this, &TForm1::Redo1Click);
    Edit1->addAction(Undo1);
    Edit1->addAction(Redo1);
    Edit1->addSeparator()->setObjectName(QStringLiteral("N3"));
    updateUndoActions();
    linkedItem(Edit1, actAddNewEntry, "NewContact1");
    linkedItem(Edit1, actEditEntry, "EditContact1");
    linkedItem(Edit1, actDeleteEntry, "deleteContact1");
    Edit1->addSeparator()->setObjectName(QStringLiteral("N2"));
    linkedItem(Edit1, actSearch, "Find1");

    QMenu *View1 = bar->addMenu(QStringLiteral("Вид"));
    View1->setObjectName(QStringLiteral("View1"));
    View1->setAccessibleName(View1->title());
    StBarVis1 = makeAction(View1, "StBarVis1", QStringLiteral("Строка состояния"));
    StBarVis1->setCheckable(true);
    StBarVis1->setChecked(true);
    connect(StBarVis1, &QAction::triggered, this, &TForm1::StBarVis1Click);
    ToolBarVis1 = makeAction(View1, "ToolBarVis1", QStringLiteral("Панель инструментов"));
    ToolBarVis1->setCheckable(true);
    ToolBarVis1->setChecked(true);
    connect(ToolBarVis1, &QAction::triggered, this, &TForm1::ToolBarVis1Click);
    AlphBlend1 = makeAction(View1, "AlphBlend1", QStringLiteral("Прозрачность..."), 13);
    connect(AlphBlend1, &QAction::triggered, this, &TForm1::AlphBlend1Click);
    View1->addAction(StBarVis1);
    View1->addAction(ToolBarVis1);
    linkedItem(View1, actIndexFile, "IndexFile1");
    View1->addSeparator()->setObjectName(QStringLiteral("N11"));
    View1->addAction(AlphBlend1);

    QMenu *Help1 = bar->addMenu(QStringLiteral("Помощь"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Help1->setAccessibleName(Help1->title());
    ErrorSend1 = makeAction(Help1, "ErrorSend1", QStringLiteral("Сообщить об ошибке"), 5);
    connect(ErrorSend1, &QAction::triggered, this, &TForm1::ErrorSend1Click);
    About1 = makeAction(Help1, "About1", QStringLiteral("О программе"), 12);
    About1->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1));
    About1->setMenuRole(QAction::NoRole);
    connect(About1, &QAction::triggered, this, &TForm1::About1Click);
    Help1->addAction(ErrorSend1);
    Help1->addSeparator()->setObjectName(QStringLiteral("N12"));
    Help1->addAction(About1);
}

QToolButton *TForm1::toolButton(const char *name) {
    auto *button = new QToolButton(ToolBar1);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(16, 16));
    ToolBar1->addWidget(button);
    return button;
}

void TForm1::createPanel() {
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    auto *layout = new QVBoxLayout(Panel1);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    ToolBar1 = new QToolBar(Panel1);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setFixedHeight(29);
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    ToolBar1->setAccessibleName(QStringLiteral("Панель инструментов"));
    // The button Qt adds for the buttons that do not fit a narrow window.
    if (auto *more = ToolBar1->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button")))
        more->setAccessibleName(QStringLiteral("Другие кнопки"));

    auto separator = [this](const char *name) {
        auto *line = new QFrame(ToolBar1);
        line->setObjectName(QLatin1String(name));
        line->setFrameStyle(QFrame::VLine | QFrame::Sunken);
        line->setFixedWidth(8);
        ToolBar1->addWidget(line);
    };

    QToolButton *ToolButton1 = toolButton("ToolButton1");
    ToolButton1->setIcon(picture(0));
    setHint(ToolButton1, QStringLiteral("Новая база контактов"));
    // A button without a caption is named by its hint.
    ToolButton1->setAccessibleName(ToolButton1->toolTip());
    connect(ToolButton1, &QToolButton::clicked, this, &TForm1::New1Click);
    QToolButton *ToolButton2 = toolButton("ToolButton2");
    ToolButton2->setIcon(picture(1));
    setHint(ToolButton2, QStringLiteral("Открыть"));
    ToolButton2->setAccessibleName(ToolButton2->toolTip());
    connect(ToolButton2, &QToolButton::clicked, this, &TForm1::Open1Click);
    separator("ToolButton5");
    toolButton("ToolButton9")->setDefaultAction(actSearch);
    separator("ToolButton6");
    toolButton("ToolButton7")->setDefaultAction(actAddNewEntry);
    toolButton("ToolButton8")->setDefaultAction(actDeleteEntry);
    separator("ToolButton14");
    toolButton("EditData1")->setDefaultAction(actEditEntry);
    // The long part of a command's hint says what its button does.
    for (QToolButton *button : ToolBar1->findChildren<QToolButton *>())
        if (const QAction *command = button->defaultAction())
            button->setAccessibleDescription(command->statusTip());
    layout->addWidget(ToolBar1);

    lvMain = new ReportListView(Panel1);
    lvMain->setObjectName(QStringLiteral("lvMain"));
    lvMain->setAccessibleName(QStringLiteral("Контакты"));
    lvMain->setModel(&mainRows_);
    lvMain->setColumnWidths({81, 81, 81, 98});
    layout->addWidget(lvMain);

    // A selection that ends because its row goes (delete, New, Open) is not
    // always reported as a selection change, so those are watched as well.
    connect(lvMain->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TForm1::lvMainSelectItem);
    connect(&mainRows_, &QAbstractItemModel::rowsRemoved, this, &TForm1::lvMainSelectItem);
    connect(&mainRows_, &QAbstractItemModel::modelReset, this, &TForm1::lvMainSelectItem);
    connect(lvMain, &QAbstractItemView::doubleClicked, this, &TForm1::lvMainDblClick);

    setCentralWidget(Panel1);
}

void TForm1::createStatusBar() {
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(19);
    // The maker's name is drawn for the classic face.
    useDesignedFace(StatusBar1);
    StatusBar1->setAccessibleName(QStringLiteral("Строка состояния"));
    statusPanel0 = new ElidedLabel(StatusBar1);
    statusPanel0->setObjectName(QStringLiteral("StatusBar1Panel0"));
    statusPanel0->setFixedWidth(110);
    statusPanel1 = new OwnerDrawnPanel(
        StatusBar1, [this](QPainter &painter, const QRect &rect) { StatusBar1DrawPanel(painter, rect); });
    statusPanel1->setObjectName(QStringLiteral("StatusBar1Panel1"));
    // Read as the text it paints.
    setAccessibleRole(statusPanel1, QAccessible::StaticText);
    statusPanel1->setAccessibleName(MakerName);
    StatusBar1->addWidget(statusPanel0);
    // The last panel reaches to the right end of the bar.
    StatusBar1->addWidget(statusPanel1, 1);
    setStatusBar(StatusBar1);
}

void TForm1::createRowMenu() {
    secretClipboard_ = new SecretClipboard(this);
    connect(secretClipboard_, &SecretClipboard::cleared, this, [this] {
        // Short enough for the narrow panel to show whole.
        showChangeText(QStringLiteral("Буфер очищен"), QStringLiteral("Пароль убран из буфера обмена"));
    });

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->setAccessibleName(QStringLiteral("Меню контакта"));
    const struct {
        const char *name;
        QString caption;
        int column;
    } items[] = {
        {"CopyNick1", QStringLiteral("Копировать &ник"), NickColumn},
        {"CopyUin1", QStringLiteral("Копировать &UIN"), UinColumn},
        {"CopyPassword1", QStringLiteral("Копировать &пароль"), PasswordColumn},
    };
    for (const auto &item : items) {
        QAction *action = makeAction(PopupMenu1, item.name, item.caption);
        connect(action, &QAction::triggered, this, [this, column = item.column] { copySelectedCell(column); });
        PopupMenu1->addAction(action);
    }

    // By the right button on a row and by the Menu key; Ctrl+C stays the
    // view's own copy of the current cell.
    lvMain->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvMain, &QWidget::customContextMenuRequested, this, &TForm1::showRowMenu);
}

void TForm1::showRowMenu(const QPoint &at) {
    // The right button asks where it pressed, which has selected the row
    // there; below the rows the selection goes only as the button is
    // released, after the menu was asked for. The Menu key asks at the
    // current row.
    guarded([&] {
        const QModelIndex row = lvMain->indexAt(at);
        if (row.isValid() && selectedRow() == row.row())
            PopupMenu1->popup(lvMain->viewport()->mapToGlobal(at));
    });
}

void TForm1::copySelectedCell(int column) {
    guarded([&] {
        const std::optional<int> row = selectedRow();
        if (!row)
            return;
        const QString text = mainRows_.cellText(*row, column);
        if (column != PasswordColumn) {
            QGuiApplication::clipboard()->setText(text);
            return;
        }
        secretClipboard_->copy(text);
        showChangeText(QStringLiteral("Пароль скопирован"),
                       QStringLiteral("Пароль скопирован; буфер обмена очистится через %1 с и при выходе из программы")
                           .arg(SecretClipboard::KeptFor.count()));
    });
}

std::optional<int> TForm1::selectedRow() const {
    const QModelIndexList rows = lvMain->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first().row();
}

void TForm1::lvMainSelectItem() {
    const bool selected = !readOnly_ && selectedRow().has_value();
    actEditEntry->setEnabled(selected);
    actDeleteEntry->setEnabled(selected);
}

void TForm1::lvMainDblClick(const QModelIndex &) {
    guarded([this] {
        if (selectedRow())
            actEditEntry->trigger();
    });
}

void TForm1::NewContact1Click() {
    guarded([this] {
        TfmAddEditEntry dialog(this);
        dialog.setWindowTitle(QStringLiteral("Добавить новую запись"));
        while (dialog.exec() == QDialog::Accepted) {
            clearChangeText();
            if (!heldOffByReaders([&] { history_.AddContact(dialog.record()); }))
                return;
        }
    });
    updateUndoActions();
}

void TForm1::EditContact1Click() {
    guarded([this] {
        const std::optional<int> row = selectedRow();
        if (!row)
            return;
        TfmAddEditEntry dialog(this);
        dialog.setWindowTitle(QStringLiteral("Редактировать запись"));
        // From the row's texts, not from the file.
        dialog.setFields(mainRows_.cellText(*row, 0), mainRows_.cellText(*row, 1), mainRows_.cellText(*row, 2),
                         mainRows_.cellText(*row, 3));
        while (dialog.exec() == QDialog::Accepted) {
            clearChangeText();
            if (!heldOffByReaders([&] { history_.EditContact(static_cast<std::size_t>(*row), dialog.record()); }))
                return;
        }
    });
    updateUndoActions();
}

void TForm1::deleteContact1Click() {
    guarded([this] {
        if (const std::optional<int> row = selectedRow()) {
            clearChangeText();
            history_.DeleteContact(static_cast<std::size_t>(*row));
        }
    });
    updateUndoActions();
}

void TForm1::SearchContact1Click() {
    guarded([this] {
        if (fmSearch)
            fmSearch->showBeside(this);
    });
}

void TForm1::New1Click() {
    guarded([this] {
        // The tool button calls this directly, not through the command.
        if (readOnly_)
            return;
        const bool hadContacts = mainRows_.rowCount() > 0;
        history_.New();
        showIndexState(false);
        // The command asks nothing, so it says how to take it back, the key
        // where the narrow panel shows it whole and in full in its tool tip.
        if (hadContacts) {
            const QString key = Undo1->shortcut().toString(QKeySequence::NativeText);
            showChangeText(QStringLiteral("%1 вернёт базу").arg(key),
                           QStringLiteral("База очищена; %1 вернёт контакты").arg(key));
        }
    });
    updateUndoActions();
}

void TForm1::Open1Click() {
    guarded([this] {
        if (!OpenDialog1)
            OpenDialog1 = new OpenDialog(this);
        const std::optional<QString> choice = OpenDialog1->Execute();
        if (!choice)
            return;
        openChosenFile(*choice, false);
    });
    updateUndoActions();
}

void TForm1::takeHandover(const std::optional<std::string> &file) {
    guarded([&] {
        comeToFront();
        if (file)
            openChosenFile(QFile::decodeName(QByteArray::fromStdString(*file)), true);
    });
    updateUndoActions();
}

void TForm1::comeToFront() {
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm1::openChosenFile(const QString &chosen, bool keepSame) {
    QString name = chosen;
    if (name.endsWith(QStringLiteral(".idb"))) {
        // An index file is never a data file of its own: the database
        // it belongs to is opened instead.
        const std::optional<std::string> dataFile = dataFileOfIndex(QFile::encodeName(name).toStdString());
        if (!dataFile) {
            showErrorBox(indexWithoutDataMessage(name));
            return;
        }
        name = QFile::decodeName(QByteArray::fromStdString(*dataFile));
    }
    if (keepSame && !shownDatabase_.empty() && sameFile(QFile::encodeName(name).toStdString(), shownDatabase_))
        return;
    openChosenDatabase(name);
}

void TForm1::dragEnterEvent(QDragEnterEvent *event) {
    acceptDatabaseDrag(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent *event) {
    acceptDatabaseDrag(event);
}

void TForm1::dropEvent(QDropEvent *event) {
    const std::optional<QString> file = acceptDatabaseDrag(event);
    if (!file)
        return;
    // Opened once the drop has ended: an error box shown while it lasts
    // would keep the file manager waiting for the drop's answer.
    QMetaObject::invokeMethod(
        this,
        [this, file = *file] {
            guarded([&] { openChosenFile(file, false); });
            updateUndoActions();
        },
        Qt::QueuedConnection);
}

void TForm1::openChosenDatabase(const QString &name) {
    const std::string file = QFile::encodeName(name).toStdString();
    // A name that is not there is refused before anything is closed: the
    // database shown stays shown, with what the status bar says of it, and
    // stays the one that a later start's file is compared with.
    if (!isExistingFile(file))
        throw IoError(io::FileNotFound);
    showIndexState(false);
    shownDatabase_.clear();
    try {
        history_.Open(file);
    } catch (const IoError &error) {
        if (error.code() != io::SharingViolation)
            throw;
        openHeldElsewhere(file);
        return;
    }
    shownDatabase_ = file;
    setReadOnly(false);
    afterOpening();
}

void TForm1::openHeldElsewhere(const std::string &name) {
    // Not ours to change even when its contents cannot be read (another
    // program's change stopped half-way): a contact typed into the empty
    // window would be lost.
    setReadOnly(true);
    database_.OpenForReading(name);
    shownDatabase_ = name;
    const QString path = QFileInfo(QFile::decodeName(QByteArray::fromStdString(name))).absoluteFilePath();
    showErrorBox(QStringLiteral("База \"%1\" открыта другой программой. Она показана только для чтения: изменить её "
                                "можно, когда та программа её закроет")
                     .arg(path));
}

void TForm1::setReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    for (QAction *command : {actAddNewEntry, New1})
        command->setEnabled(!readOnly);
    if (auto *newButton = findChild<QToolButton *>(QStringLiteral("ToolButton1")))
        newButton->setEnabled(!readOnly);
    lvMainSelectItem();
    updateUndoActions();
    if (readOnly)
        showStatusText(ReadOnlyText, ReadOnlyFullText);
}

void TForm1::afterOpening() {
    showIndexState(database_.indexRebuilt());
    mainRows_.releaseReadPages();
    indexRows_.releaseReadPages();
}

void TForm1::Undo1Click() {
    historyStep(&UndoHistory::Undo, QStringLiteral("Отменено"));
}

void TForm1::Redo1Click() {
    historyStep(&UndoHistory::Redo, QStringLiteral("Возвращено"));
}

void TForm1::historyStep(std::optional<ChangeSummary> (UndoHistory::*step)(), const QString &done) {
    guarded([&] {
        clearChangeText();
        if (const std::optional<ChangeSummary> change = (history_.*step)()) {
            const QString text = changeText(done, *change);
            showChangeText(text, text);
        }
    });
    updateUndoActions();
}

void TForm1::updateUndoActions() {
    Undo1->setEnabled(!readOnly_ && history_.canUndo());
    Redo1->setEnabled(!readOnly_ && history_.canRedo());
}

void TForm1::showIndexState(bool rebuilt) {
    showStatusText(rebuilt ? IndexRebuiltText : QString(), rebuilt ? IndexRebuiltFullText : QString());
}

void TForm1::showChangeText(const QString &text, const QString &fullText) {
    showStatusText(text, fullText);
    changeTextShown_ = true;
}

void TForm1::clearChangeText() {
    if (changeTextShown_)
        showStatusText({}, {});
}

void TForm1::showStatusText(const QString &text, const QString &fullText) {
    changeTextShown_ = false;
    // The panel is narrow: a long notice ends in an ellipsis, and its tool
    // tip says it in full.
    statusPanel0->setText(text);
    statusPanel0->setToolTip(fullText);
    // Read in full whatever the panel's width, and told to a screen reader
    // as the panel's new name when it appears.
    statusPanel0->setAccessibleDescription(fullText);
    statusPanel0->setAccessibleName(text);
}

void TForm1::openMenuBar() {
    // The first menu opens, and the arrow keys go on from there.
    for (QAction *menu : menuBar()->actions()) {
        if (menu->isVisible() && menu->isEnabled() && !menu->isSeparator()) {
            menuBar()->setActiveAction(menu);
            return;
        }
    }
}

void TForm1::Exit1Click() {
    guarded([this] { close(); });
}

void TForm1::StBarVis1Click() {
    guarded([this] { StatusBar1->setVisible(StBarVis1->isChecked()); });
}

void TForm1::ToolBarVis1Click() {
    guarded([this] { ToolBar1->setVisible(ToolBarVis1->isChecked()); });
}

void TForm1::AlphBlend1Click() {
    guarded([this] {
        if (AlBl)
            AlBl->showDialog();
    });
}

void TForm1::ErrorSend1Click() {
    guarded([] { sendErrorReport(); });
}

void TForm1::About1Click() {
    guarded([this] {
        if (AboutBrenvik)
            AboutBrenvik->exec();
    });
}
