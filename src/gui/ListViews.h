#pragma once
// The report-style list the program's windows share.

#include <QCache>
#include <QList>
#include <QPersistentModelIndex>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableView>

#include <cstdint>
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
// A database can hold ten million contacts, so the view keeps nothing per
// row: every row has the same height, set once from the font, and the view
// places the rows itself from their count and the scroll bar, where a table
// view keeps a section of its row header for each row (eight bytes a row,
// filled as the rows come in and walked again to place them, which at ten
// million rows took most of the program's start). Its row header stays
// hidden and empty. Rows get a little room above and below their text, so
// that descenders and underscores are not cut at the row's edge.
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
    // The rows the view shows: its own count, kept by the model's notices.
    int shownRows() const noexcept { return rows_; }

    // The table view's answers, from the view's own placing of the rows: in
    // viewport coordinates, -1 (a height of 0) outside the rows.
    int rowAt(int y) const;
    int rowViewportPosition(int row) const;
    int rowHeight(int row) const;

    void setModel(QAbstractItemModel *model) override;
    void setRootIndex(const QModelIndex &index) override;
    QRect visualRect(const QModelIndex &index) const override;
    QModelIndex indexAt(const QPoint &point) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    int sizeHintForColumn(int column) const override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int verticalOffset() const override;
    void scrollContentsBy(int dx, int dy) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    QSize viewportSizeHint() const override;
    bool viewportEvent(QEvent *event) override;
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
    // The pixels of rows above the viewport: the vertical scroll bar
    // scrolls by rows.
    std::int64_t scrolledBy() const;
    // Moves what the viewport shows to where the scroll bar now stands.
    void followScrolling();
    // The rows that fit whole in a viewport `height` pixels high, at least 1.
    int rowsFitting(int height) const;
    void countRows(const QModelIndex &parent, int change);
    void recountRows();
    void paintCells(QPainter &painter, const QRegion &region);

    int rows_ = 0;
    std::int64_t shownScroll_ = 0; // what the viewport shows of scrolledBy
    bool placing_ = false;         // in updateGeometries
    QPersistentModelIndex hover_;  // the cell under the mouse
    QList<QMetaObject::Connection> modelNotices_;
};

} // namespace brenvik::gui
