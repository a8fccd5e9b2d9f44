#pragma once
// The index window: the entries of the open index file, one row each, in
// index order. A view only; the database procedures keep its rows in step
// with the file whether the window is shown or not.

#include <QWidget>

#include "gui/ListModels.h"

class QAction;
class QPushButton;

namespace brenvik::gui {
class ReportListView;
}

class TfmIndexFile : public QWidget {
    Q_OBJECT
public:
    // `actIndexFile` is the main window's command whose check mark tells
    // whether this window is shown.
    TfmIndexFile(QWidget *owner, brenvik::gui::IndexListModel &rows, QAction *actIndexFile);

public slots:
    void btHideClick();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormClose();

    QAction *actIndexFile;
    brenvik::gui::ReportListView *lvMain;
    QPushButton *btHide;
};
