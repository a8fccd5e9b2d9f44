// The program's own handlers cut short at each file operation in turn: add,
// edit and delete through their dialogs and the selected row of the main
// window, New, Open through the open dialog, and Undo of an add, a delete
// and New made just before, with operation N failing,
// for N = 1, 2, ... until the command completes; once with a transient code
// 5, once with a persistent 101, and once with every fstat from the Nth on
// failing with EIO; on 5 contacts and on 50 in blocks of 4 records.
//
// A case passes when the error box shows the injected failure's message,
// exactly once (or, for a change whose take-back failed too, the message that
// says it may have been made), and nothing when no fault fired; the main list
// and the index window's list show the open files record for record, in the
// views as in the core's lists; and each database the command touched,
// opened anew, keeps the rules of the core's fail-the-Nth sweep: a failed
// add, edit or delete changed nothing unless it said it may have.

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "SweepSupport.h"
#include "TempDir.h"
#include "core/base/Cp1251.h"
#include "core/base/IoError.h"
#include "core/db/BlockScan.h"
#include "core/db/UndoHistory.h"
#include "gui/BrenvikForm.h"
#include "gui/BrenvikRun.h"
#include "gui/ErrorBox.h"
#include "gui/ListViews.h"
#include "gui/uAddEditEntry.h"
#include "gui/uIndexFile.h"

using namespace brenvik;
using namespace brenvik::sweep;
using brenvik::gui::ShownMessage;
using brenvik::test::answerModal;

namespace {

// One case's files: database A, open when the command starts, and B for Open.
struct Files {
    std::string a, b;
    std::vector<TContactEntry> contacts, other;
    DatabaseBytes bytes;
};

struct Command {
    std::string name;
    // Lays out the files; A is written as built unless this says otherwise.
    std::function<void(const Files &)> prepare;
    // Runs the handler in `form`, calling `arm` just before the database is
    // touched; the checks of the files afterwards.
    std::function<std::vector<Check>(TForm1 &, const Files &, const std::function<void()> &arm)> run;
};

QString text(std::string_view cp1251) {
    return QString::fromStdString(cp1251ToUtf8(cp1251));
}

brenvik::gui::ReportListView *mainView(TForm1 &form) {
    return form.centralWidget()->findChild<brenvik::gui::ReportListView *>(QStringLiteral("lvMain"));
}

void selectRow(TForm1 &form, int row) {
    QAbstractItemView *view = mainView(form);
    view->selectionModel()->select(view->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Answers the add or edit dialog with `record`, arming the fault just before OK.
bool answerEntry(const std::function<void()> &trigger, const TContactEntry &record, const std::function<void()> &arm) {
    return answerModal<TfmAddEditEntry>(trigger, [&](TfmAddEditEntry *dialog) {
        brenvik::test::fillEntry(dialog, text(record.Nick.text()), QString::number(record.UIN),
                                 QString::number(record.Password), text(record.Extra.text()));
        arm();
        brenvik::test::pressOk(dialog);
    });
}

Command add(const std::string &name, std::function<std::string(const std::vector<TContactEntry> &)> nick) {
    return {name, {}, [nick](TForm1 &form, const Files &f, const std::function<void()> &arm) {
                const TContactEntry added = contact(nick(f.contacts), 424242);
                answerEntry([&] { form.NewContact1Click(); }, added, arm);
                return std::vector<Check>{{f.a, f.contacts, addRule(added, false), addRule(added, true), true}};
            }};
}

// Edits the record whose index entry stands first (or last) to `nick`.
Command edit(const std::string &name, bool first, std::string nick) {
    return {name, {}, [=](TForm1 &form, const Files &f, const std::function<void()> &arm) {
                const IndexRows &index = form.database().indexList();
                const std::size_t r = index.at(first ? 0 : index.count() - 1).RecNo;
                const TContactEntry edited = contact(nick, 515151);
                selectRow(form, static_cast<int>(r));
                answerEntry([&] { form.EditContact1Click(); }, edited, arm);
                const TContactEntry old = f.contacts[r];
                return std::vector<Check>{
                    {f.a, f.contacts, editRule(old, edited, false), editRule(old, edited, true), true}};
            }};
}

Command erase(const std::string &name, bool last) {
    return {name, {}, [=](TForm1 &form, const Files &f, const std::function<void()> &arm) {
                const std::size_t l = f.contacts.size() - 1, d = last ? l : 0;
                const TContactEntry *moved = d != l ? &f.contacts[l] : nullptr;
                selectRow(form, static_cast<int>(d));
                arm();
                form.deleteContact1Click();
                return std::vector<Check>{{f.a, f.contacts, deleteRule(f.contacts[d], moved, false),
                                           deleteRule(f.contacts[d], moved, true), true}};
            }};
}

// Opens B through the open dialog; `withIndex` false leaves B's index to be built.
Command open(const std::string &name, bool withIndex) {
    return {name,
            [withIndex](const Files &f) {
                const DatabaseBytes b = buildDatabase(f.other);
                if (withIndex)
                    writeDatabase(f.b, b);
                else
                    brenvik::test::writeBytes(f.b, b.data);
            },
            [](TForm1 &form, const Files &f, const std::function<void()> &arm) {
                answerModal<QFileDialog>([&] { form.Open1Click(); },
                                         [&](QFileDialog *dialog) {
                                             if (QWidget *focused = dialog->focusWidget())
                                                 focused->clearFocus();
                                             dialog->selectFile(QFile::decodeName(QByteArray::fromStdString(f.b)));
                                             arm();
                                             static_cast<QDialog *>(dialog)->accept();
                                         });
                return std::vector<Check>{{f.a, f.contacts, {}, {}}, {f.b, f.other, {}, {}}};
            }};
}

// Undo through its menu command of a change made just before through the
// history; `change` makes it and gives the contacts the undo starts from and
// its rules.
struct Undone {
    std::vector<TContactEntry> from;
    ContactRule ifFailed, ifDone;
};
Command undo(const std::string &name, std::function<Undone(UndoHistory &, const Files &)> change) {
    return {name, {}, [change](TForm1 &form, const Files &f, const std::function<void()> &arm) {
                const Undone u = change(form.history(), f);
                arm();
                form.Undo1Click();
                return std::vector<Check>{{f.a, u.from, u.ifFailed, u.ifDone}};
            }};
}

std::vector<Command> commands() {
    return {
        add("add among equal keys", [](const auto &c) { return std::string(c[c.size() / 2].Nick.text()); }),
        add("add before every key", [](const auto &) { return std::string(); }),
        edit("edit towards the end", true, "zz"),
        edit("edit towards the start", false, "A"),
        erase("delete the first record", false),
        erase("delete the last record", true),
        {"New",
         {},
         [](TForm1 &form, const Files &f, const std::function<void()> &arm) {
             arm();
             form.New1Click();
             return std::vector<Check>{{f.a, f.contacts, newRule(f.contacts, false), newRule(f.contacts, true)}};
         }},
        open("Open a database with its index", true),
        open("Open a database without an index", false),
        undo("Undo of an add",
             [](UndoHistory &h, const Files &f) {
                 const TContactEntry added = contact("", 424242);
                 h.AddContact(added);
                 std::vector<TContactEntry> from = f.contacts;
                 from.push_back(added);
                 return Undone{from, deleteRule(added, nullptr, false), deleteRule(added, nullptr, true)};
             }),
        undo("Undo of a delete",
             [](UndoHistory &h, const Files &f) {
                 h.DeleteContact(0);
                 std::vector<TContactEntry> from = f.contacts;
                 from[0] = from.back();
                 from.pop_back();
                 const TContactEntry &deleted = f.contacts.front(), &moved = f.contacts.back();
                 return Undone{from, undoDeleteRule(deleted, &moved, false), undoDeleteRule(deleted, &moved, true)};
             }),
        undo("Undo of New",
             [](UndoHistory &h, const Files &f) {
                 h.New();
                 return Undone{f.contacts, undoNewRule(f.contacts, false), undoNewRule(f.contacts, true)};
             }),
    };
}

// Empty when the list views show `file`'s records (or entries) row for row.
template <class Record>
std::string viewMismatch(const char *what, RecordFile &file, brenvik::gui::ReportListView *view,
                         const std::function<QString(const Record &)> &firstColumn) {
    if (!file.isOpen())
        return {};
    const std::vector<Record> records = wholeRecords<Record>(fileBytes(file.name()));
    // The view's own count of rows, which only the model's notices keep right.
    const int shown = view->shownRows();
    if (shown != static_cast<int>(records.size()))
        return std::string(what) + " shows " + std::to_string(shown) + " rows, the file holds " +
               std::to_string(records.size());
    QAbstractItemModel *model = view->model();
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 0).data().toString() != firstColumn(records[static_cast<std::size_t>(r)]))
            return std::string(what) + ": row " + std::to_string(r) + " shows another record";
    return {};
}

std::string listsShowFiles(TForm1 &form) {
    ContactDatabase &db = form.database();
    std::string problem = listsMismatch(db);
    if (problem.empty())
        problem = viewMismatch<TContactEntry>("the main list", db.contactFile(), mainView(form),
                                              [](const TContactEntry &r) { return text(r.Nick.text()); });
    if (problem.empty())
        problem = viewMismatch<TIndexEntry>(
            "the index window", db.indexFile(),
            form.indexWindow()->findChild<brenvik::gui::ReportListView *>(QStringLiteral("lvMain")),
            [](const TIndexEntry &e) { return text(e.Nick.text()); });
    return problem;
}

// One folder for the whole sweep, each case's files in a folder of its own in it.
class Sweep : public brenvik::test::ProgramFixture {
public:
    Sweep() {
        if (!setUpProgram() || !enterFolder())
            throw std::runtime_error("the sweep's temporary folder could not be made");
        parking_ = QFile::encodeName(path(QStringLiteral("parking.db"))).toStdString();
        run_ = std::make_unique<BrenvikRun>(parking_, path(QStringLiteral("Data/")));
        form().show();
        if (!QTest::qWaitForWindowExposed(&form()))
            throw std::runtime_error("the main window never appeared");
    }
    ~Sweep() {
        run_.reset();
        leaveFolder();
    }
    TForm1 &form() { return run_->mainWindow(); }

    // One case; what went wrong, empty when nothing did, and whether the fault fired.
    std::string runCase(const Command &command, const std::vector<TContactEntry> &contacts, const DatabaseBytes &bytes,
                        const Fault &fault, std::uint64_t n, bool &fired) {
        QTemporaryDir caseDir(path(QStringLiteral("case-XXXXXX")));
        auto file = [&](const char *name) {
            return QFile::encodeName(caseDir.filePath(QLatin1String(name))).toStdString();
        };
        Files f{file("data.db"), file("other.lif"), contacts, {}, bytes};
        for (std::uint32_t i = 0; i < 3; ++i)
            f.other.push_back(contact(std::string(1, "qpr"[i]), 5000 + i));
        writeDatabase(f.a, bytes);
        if (command.prepare)
            command.prepare(f);

        // Through the history, as the program opens, so that it forgets the
        // steps of the case before.
        form().history().Open(f.a);
        shown.clear();
        const std::vector<Check> checks = command.run(form(), f, [&] { fault.arm(n); });
        fired = fault.fired();
        Fault::disarm();

        std::string problem;
        // The failure's own message, or the one that says the change failed
        // of it and may have been made (its take-back failed too).
        const QString expected = QString::fromStdString(withFullStop(IoError::messageFor(fault.expected())));
        const QString uncertainText =
            QString::fromStdString(withFullStop(UncertainChangeError(IoError::messageFor(fault.expected())).what()));
        const bool failed = fired && fault.expected() != 0;
        const bool uncertain = failed && shown.size() == 1 && shown.front().text == uncertainText;
        if (!failed && !shown.empty())
            problem = "showed '" + shown.front().text.toStdString() + "' without a failure";
        else if (failed && !uncertain &&
                 (shown.size() != 1 || shown.front().kind != ShownMessage::Kind::Error ||
                  shown.front().text != expected))
            problem = shown.empty()
                          ? "showed nothing"
                          : "showed '" + shown.front().text.toStdString() + "' (" + std::to_string(shown.size()) +
                                " messages), expected '" + expected.toStdString() + "'";
        if (problem.empty())
            problem = listsShowFiles(form());
        // The run lets go of the case's files, so that they can be opened anew.
        form().history().Open(parking_);
        for (const Check &c : checks) {
            if (!problem.empty())
                break;
            const Reopened r = reopen(c.dataFile);
            problem = r.problem.empty() ? c.rule(failed, uncertain).check(c.before, r.contacts)
                                        : c.dataFile + ": " + r.problem;
        }
        return problem;
    }

private:
    std::string parking_;
    std::unique_ptr<BrenvikRun> run_;
};

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Tally tally("gui-fail-nth");
    {
        Sweep sweep;
        const Fault faults[] = {{io::AccessDenied, false}, {io::DiskFull, true}, {EIO, true, SystemCall::Stat}};
        for (const auto &[size, blocks] : {std::pair<std::size_t, std::size_t>{5, 0}, {50, 4}}) {
            useBlocksOf(blocks);
            const std::vector<TContactEntry> contacts = fixtureContacts(size);
            const DatabaseBytes bytes = buildDatabase(contacts);
            const std::string where =
                std::to_string(size) + " contacts" + (blocks ? " in blocks of " + std::to_string(blocks) : "");
            for (const Command &command : commands()) {
                for (const Fault &fault : faults) {
                    for (std::uint64_t n = 1;; ++n) {
                        bool fired = false;
                        std::string problem;
                        try {
                            problem = sweep.runCase(command, contacts, bytes, fault, n, fired);
                        } catch (const std::exception &e) {
                            Fault::disarm();
                            problem = std::string("exception: ") + e.what();
                        }
                        if (n == 1 && !fired && problem.empty())
                            problem = "the first operation did not fail (is the seam armed?)";
                        tally.record(where + ", " + command.name + ", " + fault.name() + " " + std::to_string(n),
                                     problem);
                        if (!fired || n >= 10000)
                            break;
                    }
                }
            }
        }
        useBlocksOf(0);
    }
    return tally.finish();
}
