#pragma once
// The main window: the contact list, the commands with their menu and tool
// bar, and the status bar.

#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/db/ContactDatabase.h"
#include "core/db/StartFile.h"
#include "core/db/UndoHistory.h"
#include "gui/DataFolder.h"
#include "gui/ListModels.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class OpenDialog;
class QModelIndex;
class QObject;
class QPainter;
class QStatusBar;
class QToolBar;
class QToolButton;
class TAboutBrenvik;
class TAlBl;
class TfmIndexFile;
class TfmSearch;

namespace brenvik::gui {
class ReportListView;
class SecretClipboard;
} // namespace brenvik::gui

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window and runs its creation steps (FormCreate): opens
    // `databaseName` (or creates it), restores the window and view settings
    // kept in `dataFolder` and registers the file types. Errors of those
    // steps are shown, never thrown. Destruction saves the settings there.
    explicit TForm1(const std::string &databaseName = brenvik::DefaultDatabaseName,
                    const QString &dataFolder = brenvik::gui::dataFolderPath(), QWidget *parent = nullptr);
    // The same for the database the program was started with: a file the
    // user named is opened only when it is there.
    TForm1(const brenvik::StartDatabase &start, const QString &dataFolder, QWidget *parent = nullptr);
    ~TForm1() override;

    brenvik::ContactDatabase &database() { return database_; }
    // The changes of this run, through which every command changes the database.
    brenvik::UndoHistory &history() { return history_; }
    brenvik::gui::ContactListModel &mainRows() { return mainRows_; }
    brenvik::gui::IndexListModel &indexRows() { return indexRows_; }
    TfmIndexFile *indexWindow() const { return fmIndexFile; }
    // The other windows of the run are created after this one and handed
    // in; null takes one back before it goes.
    void setAboutBox(TAboutBrenvik *box) { AboutBrenvik = box; }
    void setTransparencyDialog(TAlBl *dialog) { AlBl = dialog; }
    void setSearchDialog(TfmSearch *dialog) { fmSearch = dialog; }

    // Showing draws the caption animation first and shows the window when it
    // has arrived; closing draws it back and closes then. Both return at once
    // where the animation is drawn: the window appears or goes from the event
    // loop.
    void setVisible(bool visible) override;

    // A later start of the program handed over `file` (or none): the window
    // comes to the front, and a file other than the one shown is opened as
    // "Открыть" opens the file chosen.
    void takeHandover(const std::optional<std::string> &file);
    // Whether the database is shown read-only, because another program holds
    // it; the commands that change it are disabled then.
    bool readOnly() const { return readOnly_; }

public slots:
    void NewContact1Click();
    void EditContact1Click();
    void deleteContact1Click();
    void SearchContact1Click();
    void New1Click();
    void Open1Click();
    void Undo1Click();
    void Redo1Click();
    void Exit1Click();
    void StBarVis1Click();
    void ToolBarVis1Click();
    void AlphBlend1Click();
    void ErrorSend1Click();
    void About1Click();
    void lvMainSelectItem();
    void lvMainDblClick(const QModelIndex &index);

protected:
    void closeEvent(QCloseEvent *event) override;
    // A data or index file dropped on the window opens as through "Открыть".
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void FormCreate();
    void FormDestroy();
    // Each starts the caption animation and tells whether it did; `then`
    // runs when it has arrived.
    bool FormShow(std::function<void()> then);
    bool FormClose(std::function<void()> then);
    // Window placement and view settings.
    void LoadSettings();
    void SaveSettings();
    // File-type entries for ".lif" and ".idb".
    void RegisterFileTypes();
    // Draws the owner-drawn panel 1 of the status bar.
    void StatusBar1DrawPanel(QPainter &painter, const QRect &rect);

    void createActions();
    void createMenus();
    void createPanel();
    void createStatusBar();
    QAction *linkedItem(QMenu *menu, QAction *command, const char *name);
    QToolButton *toolButton(const char *name);

    // F10: opens the first menu of the menu bar.
    void openMenuBar();

    std::optional<int> selectedRow() const;
    // The menu of the main list's rows: the selected contact's nick, UIN or
    // password to the clipboard, the password as a secret.
    void createRowMenu();
    void showRowMenu(const QPoint &at);
    void copySelectedCell(int column);
    // Opens the file the user chose, as "Открыть" does: an index file opens
    // its data file. With `keepSame`, the database shown already stays as it is.
    void openChosenFile(const QString &chosen, bool keepSame);
    // Opens `name` as the database and tells in the status bar whether its
    // index had to be built anew.
    void openChosenDatabase(const QString &name);
    // Another program holds `name` (an error 32 on opening it): the user is
    // told so, and its contents are shown read-only.
    void openHeldElsewhere(const std::string &name);
    // Enables the commands that change the database, or disables them and
    // says why.
    void setReadOnly(bool readOnly);
    void comeToFront();
    // Once an opening is done: tells whether the index was built anew, and
    // lets go of the pages of the files that the opening read (the check
    // reads every row), so that the program holds only what it shows.
    void afterOpening();
    void showIndexState(bool rebuilt);
    // Puts `text` into the first panel of the status bar, cut to its width
    // with its tool tip and its name for a screen reader in full.
    void showStatusText(const QString &text, const QString &fullText);
    // Takes a step of the history back or forward and says which, as `done`
    // ("Отменено") and what the step was.
    void historyStep(std::optional<brenvik::ChangeSummary> (brenvik::UndoHistory::*step)(), const QString &done);
    // What an undo or a redo did stays in the panel until the next change,
    // and so do the other notices of what a command did.
    void showChangeText(const QString &text, const QString &fullText);
    void clearChangeText();
    // Undo and redo are enabled while there is something to take back or do
    // again; asked after every command that changes the database.
    void updateUndoActions();

    brenvik::gui::ContactListModel mainRows_;
    brenvik::gui::IndexListModel indexRows_;
    brenvik::ContactDatabase database_;
    brenvik::UndoHistory history_{database_};
    const brenvik::StartDatabase start_;
    const QString dataFolder_;

    QObject *alMain = nullptr;
    QAction *actAddNewEntry = nullptr;
    QAction *actEditEntry = nullptr;
    QAction *actDeleteEntry = nullptr;
    QAction *actSearch = nullptr;
    QAction *actIndexFile = nullptr;

    QAction *New1 = nullptr;
    QAction *Open1 = nullptr;
    QAction *Undo1 = nullptr;
    QAction *Redo1 = nullptr;
    QAction *Exit1 = nullptr;
    QAction *StBarVis1 = nullptr;
    QAction *ToolBarVis1 = nullptr;
    QAction *AlphBlend1 = nullptr;
    QAction *ErrorSend1 = nullptr;
    QAction *About1 = nullptr;

    QFrame *Panel1 = nullptr;
    QToolBar *ToolBar1 = nullptr;
    brenvik::gui::ReportListView *lvMain = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *statusPanel0 = nullptr;
    QWidget *statusPanel1 = nullptr;
    bool changeTextShown_ = false;
    QMenu *PopupMenu1 = nullptr;
    brenvik::gui::SecretClipboard *secretClipboard_ = nullptr;
    // The database the lists show, as it was opened; empty when none.
    std::string shownDatabase_;
    bool readOnly_ = false;
    // Made when Open is first used.
    OpenDialog *OpenDialog1 = nullptr;

    // Where the caption animation of showing or closing stands.
    enum class Caption { Still, Showing, Shown, Closing, Closed };
    Caption caption_ = Caption::Still;

    TfmIndexFile *fmIndexFile = nullptr;
    TAboutBrenvik *AboutBrenvik = nullptr;
    TAlBl *AlBl = nullptr;
    TfmSearch *fmSearch = nullptr;
};
