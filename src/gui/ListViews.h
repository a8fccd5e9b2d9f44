#pragma once
// The report-style list the program's windows share.

#include <QCache>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableView>

#include <initializer_list>

namespace brenvik::gui {

// How a cell of the lists is drawn: as the item views draw it, but without a
// focus frame of its own (the view frames the whole current row instead),
// and in the common styles with its text laid out once instead of five
// times, which is most of what a repaint of a list costs.
class RowCellDelegate : public QStyledItemDelegate {
public:
    explicit RowCellDelegate(QObject *parent = nullptr);
    ~RowCellDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    struct CellText;
    const CellText *laidOut(const QStyleOptionViewItem &cell, int width) const;

    mutable QCache<QString, CellText> texts_;
};

// A list in report style: a header of columns over rows of cells, whole rows
// selected one at a time, no editing in place, headers that do nothing.
// A database can hold a million contacts, so the view keeps next to nothing
// per row (Qt's hidden row header, eight bytes a row, all alike): every row
// has the same height, set once from the font, and nothing asks the rows for
// their size. Rows get a little room above and below their text,
// so that descenders and underscores are not cut at the row's edge.
//
// It looks and answers the keyboard as a list of rows does, not as a grid of
// cells: one focus frame around the whole current row while a row is
// selected (none while nothing is, so that no row looks selected), Home and
// End going to the first and the last row, and every key that moves up or
// down selecting the row it lands on, the current row too. A removed row takes its
// selection with it: Qt's view would select a neighbour of a removed current
// row, and a delete of the selected contact or entry must leave nothing
// selected.
class ReportListView : public QTableView {
public:
    explicit ReportListView(QWidget *parent = nullptr);

    // The row of `from` has moved to `to`, those between one place over
    // towards `from`: the selected and the current row go with the rows they
    // were on.
    void followMovedRow(int from, int to);

    // Widths of the columns from the first on.
    void setColumnWidths(std::initializer_list<int> widths);
    // The height every row has.
    int uniformRowHeight() const;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent *event) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void updateRowHeight();
    QRect rowRect(int row) const;
    void updateCurrentRow();
};

} // namespace brenvik::gui
