#include "gui/uIndexFile.h"

#include <QAction>
#include <QCloseEvent>
#include <QPushButton>

#include "gui/Accessibility.h"
#include "gui/ErrorBox.h"
#include "gui/ListViews.h"
#include "gui/Pictures.h"

using namespace brenvik::gui;

namespace {

// Margins of the list and the button inside the client area; the list grows
// and shrinks with the window, the button keeps to the lower right corner.
constexpr int ListMargin = 10;
constexpr int ListBottomMargin = 37;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;
constexpr int ButtonRightMargin = 10;
constexpr int ButtonBottomMargin = 1;

} // namespace

TfmIndexFile::TfmIndexFile(QWidget *owner, IndexListModel &rows, QAction *actIndexFile)
    : QWidget(owner, Qt::Window), actIndexFile(actIndexFile) {
    setObjectName(QStringLiteral("fmIndexFile"));
    // A window of its own, which Qt would read as a pane of the main window.
    setAccessibleRole(this, QAccessible::Window);
    setWindowTitle(QStringLiteral("Индексный файл"));
    setWindowIcon(indexWindowIcon());
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    lvMain = new ReportListView(this);
    lvMain->setObjectName(QStringLiteral("lvMain"));
    lvMain->setAccessibleName(QStringLiteral("Записи индексного файла"));
    lvMain->setModel(&rows);
    lvMain->setColumnWidths({100, 100});
    // Rows move as entries are added above and deleted: the selection stays
    // with the entry it was on.
    connect(&rows, &IndexListModel::entryMoved, lvMain, &ReportListView::followMovedRow);

    btHide = new QPushButton(QStringLiteral("С&прятать"), this);
    btHide->setObjectName(QStringLiteral("btHide"));
    connect(btHide, &QPushButton::clicked, this, &TfmIndexFile::btHideClick);

    setTabOrder(lvMain, btHide);

    // Client area 419 x 230 at 192, 107; the frame comes from the window manager.
    resize(419, 230);
    move(192, 107);
}

void TfmIndexFile::btHideClick() {
    guarded([this] { close(); });
}

void TfmIndexFile::closeEvent(QCloseEvent *event) {
    // Closing only hides the window; its rows stay.
    event->accept();
    guarded([this] { FormClose(); });
}

void TfmIndexFile::FormClose() {
    if (actIndexFile)
        actIndexFile->setChecked(false);
}

void TfmIndexFile::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    lvMain->setGeometry(ListMargin, ListMargin, w - 2 * ListMargin, h - ListMargin - ListBottomMargin);
    btHide->setGeometry(w - ButtonRightMargin - ButtonWidth, h - ButtonBottomMargin - ButtonHeight, ButtonWidth,
                        ButtonHeight);
}
