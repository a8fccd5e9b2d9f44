#include "gui/ListViews.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace brenvik::gui {

namespace {

constexpr int RowPadding = 2;

// Cells never draw a focus frame of their own: the view frames the whole
// current row instead.
class RowCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QStyleOptionViewItem cell = option;
        cell.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, cell, index);
    }
};

} // namespace

ReportListView::ReportListView(QWidget *parent) : QTableView(parent) {
    setItemDelegate(new RowCellDelegate(this));
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Tab leaves the list, as it leaves any other control.
    setTabKeyNavigation(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);

    // Rows have no header of their own, and one fixed height: the view then
    // never measures a row.
    QHeaderView *rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);

    QHeaderView *columns = horizontalHeader();
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A selected row would otherwise show every column title in bold.
    columns->setHighlightSections(false);
    columns->setSectionsClickable(false);
    columns->setSectionsMovable(false);
    columns->setStretchLastSection(false);
    columns->setSectionResizeMode(QHeaderView::Interactive);

    updateRowHeight();
}

void ReportListView::setColumnWidths(std::initializer_list<int> widths) {
    int column = 0;
    for (const int width : widths)
        horizontalHeader()->resizeSection(column++, width);
}

int ReportListView::uniformRowHeight() const {
    return verticalHeader()->defaultSectionSize();
}

void ReportListView::updateRowHeight() {
    // As high as one line of text in a cell, measured as the cells are.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("Ag");
    const QSize cell = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
    verticalHeader()->setDefaultSectionSize(cell.height() + 2 * RowPadding);
}

void ReportListView::changeEvent(QEvent *event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateRowHeight();
}

QModelIndex ReportListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    // In a grid Home and End go along the row; in a list of rows they go to
    // its first and last row.
    if ((cursorAction == MoveHome || cursorAction == MoveEnd) && model()) {
        const int rows = model()->rowCount(rootIndex());
        if (rows == 0)
            return {};
        const int column = currentIndex().isValid() ? currentIndex().column() : 0;
        return model()->index(cursorAction == MoveHome ? 0 : rows - 1, column, rootIndex());
    }
    return QTableView::moveCursor(cursorAction, modifiers);
}

void ReportListView::keyPressEvent(QKeyEvent *event) {
    const QModelIndex before = currentIndex();
    QTableView::keyPressEvent(event);
    // Qt selects only a row the key moves to; a report list selects the row
    // the key lands on, even the one already current (Home on a list of one
    // row), so that the commands on a selected row can be reached.
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        break;
    default:
        return;
    }
    const QModelIndex current = currentIndex();
    // Ctrl moves the focus frame alone, as it does in Qt's views.
    if (current.isValid() && current == before && !(event->modifiers() & Qt::ControlModifier) &&
        !selectionModel()->isRowSelected(current.row(), current.parent()))
        selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ReportListView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) {
    const auto within = [&](const QModelIndex &index) {
        return index.isValid() && index.row() >= start && index.row() <= end;
    };
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (!selected.isEmpty() && within(selected.first()))
        selectionModel()->clear();
    else if (within(currentIndex()))
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    QTableView::rowsAboutToBeRemoved(parent, start, end);
}

void ReportListView::followMovedRow(int from, int to) {
    const auto place = [&](int row) {
        if (row == from)
            return to;
        if (from < to && row > from && row <= to)
            return row - 1;
        if (to < from && row >= to && row < from)
            return row + 1;
        return row;
    };
    const QModelIndex current = currentIndex();
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (current.isValid())
        selectionModel()->setCurrentIndex(model()->index(place(current.row()), current.column(), rootIndex()),
                                          QItemSelectionModel::NoUpdate);
    if (!selected.isEmpty()) {
        const int row = place(selected.first().row());
        if (row != selected.first().row())
            selectionModel()->select(model()->index(row, 0, rootIndex()),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

QRect ReportListView::rowRect(int row) const {
    return {-horizontalOffset(), rowViewportPosition(row), horizontalHeader()->length(), rowHeight(row)};
}

void ReportListView::paintEvent(QPaintEvent *event) {
    QTableView::paintEvent(event);
    const QModelIndex current = currentIndex();
    if (!hasFocus() || !current.isValid())
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QStyleOptionFocusRect frame;
    frame.QStyleOption::operator=(option);
    frame.state |= QStyle::State_KeyboardFocusChange;
    const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    frame.backgroundColor =
        option.palette.color(group, selectionModel()->isSelected(current) ? QPalette::Highlight : QPalette::Window);
    frame.rect = rowRect(current.row());
    QPainter painter(viewport());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
}

void ReportListView::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    QTableView::currentChanged(current, previous);
    // The frame spans the row, not only the cell that became current.
    if (previous.isValid())
        viewport()->update(rowRect(previous.row()));
    updateCurrentRow();
}

void ReportListView::focusInEvent(QFocusEvent *event) {
    QTableView::focusInEvent(event);
    updateCurrentRow();
}

void ReportListView::focusOutEvent(QFocusEvent *event) {
    QTableView::focusOutEvent(event);
    updateCurrentRow();
}

void ReportListView::updateCurrentRow() {
    if (currentIndex().isValid())
        viewport()->update(rowRect(currentIndex().row()));
}

} // namespace brenvik::gui
