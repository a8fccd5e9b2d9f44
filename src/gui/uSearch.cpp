/*
 * Builds the search window and runs its query. The constructor places a query field, a default
 * button and a result list bound to `resultsModel`. A click on the button turns the field's text
 * into bytes and passes them to the database together with that model, so results reach the list
 * through the model. The `placed` flag lets showBeside centre the window once and leave its
 * position alone afterwards.
 */
#include "gui/uSearch.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <optional>
#include <string>

#include "core/db/ContactDatabase.h"
#include "gui/ErrorBox.h"
#include "gui/ListViews.h"
#include "gui/Pictures.h"
#include "gui/TextInput.h"
#include "gui/WindowBehaviours.h"

using namespace brenvik;
using namespace brenvik::gui;

namespace {

// The buddy gets the focus when Alt and the caption's & letter are pressed, so a field has to
// exist before its label is made.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &caption, int left, int top, QWidget *buddy) {
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setBuddy(buddy);
    label->move(left, top);
    label->adjustSize();
    return label;
}

} // namespace

TfmSearch::TfmSearch(ContactDatabase &database, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      database(database), resultsModel(this) {
    setObjectName(QStringLiteral("fmSearch"));
    setWindowTitle(QStringLiteral("Поиск контакта"));
    setWindowIcon(programIcon());
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    // The children have fixed coordinates and no layout. The list ends at 8 + 513 = 521 across and
    // 72 + 235 = 307 down, just inside this size.
    setFixedSize(529, 319);

    edQuery = new QLineEdit(this);
    edQuery->setObjectName(QStringLiteral("edQuery"));
    edQuery->setGeometry(8, 24, 201, 21);
    // A nick holds 25 bytes, one for each character in code page 1251, so a longer query could
    // match nothing.
    edQuery->setMaxLength(25);
    // A character that no nick can hold could never match; refusing it at
    // typing keeps the query what the user sees.
    edQuery->setValidator(new Cp1251Validator(edQuery));

    btGo = new QPushButton(QStringLiteral("Ис&кать"), this);
    btGo->setObjectName(QStringLiteral("btGo"));
    btGo->setGeometry(216, 22, 75, 25);
    btGo->setDefault(true);
    connect(btGo, &QPushButton::clicked, this, &TfmSearch::btGoClick);

    lvResult = new ReportListView(this);
    lvResult->setObjectName(QStringLiteral("lvResult"));
    // A list is not named by its label the way a field is.
    lvResult->setAccessibleName(QStringLiteral("Результат"));
    lvResult->setGeometry(8, 72, 513, 235);
    lvResult->setModel(&resultsModel);
    lvResult->setColumnWidths({100, 100, 100, 100});

    laQuery = makeLabel(this, "laQuery", QStringLiteral("За&прос:"), 8, 8, edQuery);
    laResult = makeLabel(this, "laResult", QStringLiteral("Ре&зультат:"), 8, 56, lvResult);

    setTabOrder(edQuery, btGo);
    setTabOrder(btGo, lvResult);
}

void TfmSearch::showBeside(QWidget *mainWindow) {
    // Without a main window `placed` stays false, so a later call that has one still centres.
    if (!placed && mainWindow) {
        centreFrameOn(this, mainWindow->frameGeometry().center());
        placed = true;
    }
    if (isVisible())
        raise();
    else
        show();
    activateWindow();
}

void TfmSearch::btGoClick() {
    guarded([this] {
        const std::optional<std::string> query = fieldBytes(edQuery->text());
        if (!query) {
            // Only a text set from outside can get here: no nick holds it.
            resultsModel.clear();
            return;
        }
        database.Search(*query, resultsModel);
    });
}
