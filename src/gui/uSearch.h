#pragma once
// The search window: lists the contacts whose nick holds the query, in index
// order. Modeless, created once and kept for the whole run; closing it only
// hides it, with its query and results kept.

#include <QDialog>

#include "gui/ListModels.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace brenvik {
class ContactDatabase;
namespace gui {
class ReportListView;
}
} // namespace brenvik

class TfmSearch : public QDialog {
    Q_OBJECT
public:
    TfmSearch(brenvik::ContactDatabase &database, QWidget *parent);

    // Shows the window without making it modal: centred over `mainWindow`
    // the first time, afterwards where the user left it; brought to the
    // front when it is already shown.
    void showBeside(QWidget *mainWindow);

    brenvik::gui::ContactListModel &results() { return resultsModel; }

public slots:
    void btGoClick();

private:
    brenvik::ContactDatabase &database;
    brenvik::gui::ContactListModel resultsModel;
    bool placed = false;

    QLabel *laQuery;
    QLineEdit *edQuery;
    QPushButton *btGo;
    QLabel *laResult;
    brenvik::gui::ReportListView *lvResult;
};
