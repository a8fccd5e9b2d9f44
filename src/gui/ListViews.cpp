#include "gui/ListViews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace brenvik::gui {

namespace {

constexpr int RowPadding = 2;

// Whether `style` draws a cell of a view through the common code of Qt's
// styles, which lays out the cell's text five times over to draw it once.
// Known by name: the list's tests fail should a Qt release rename them.
bool drawsCellsInCommon(const QStyle *style) {
    if (const auto *proxy = qobject_cast<const QProxyStyle *>(style))
        style = proxy->baseStyle();
    const QString name = style->name();
    return name.compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("windows"), Qt::CaseInsensitive) == 0;
}

// The view's row header, hidden, which never takes the model: a header keeps
// a section for each row of its model, and the view places its rows itself.
class RowHeader : public QHeaderView {
public:
    explicit RowHeader(QWidget *parent) : QHeaderView(Qt::Vertical, parent) {}

    void setModel(QAbstractItemModel *) override { QHeaderView::setModel(nullptr); }
    // The view's selection model is of the view's model, which this header
    // never has.
    void setSelectionModel(QItemSelectionModel *) override {}
};

} // namespace

// A cell's text laid out as one line `width` pixels wide (cut short with an
// ellipsis where it does not fit), and the height of that line before it was
// cut. The texts of the rows in sight are kept (a few hundred: a list shows
// some tens of rows), so that a repaint after a change, which mostly shows
// the same texts, lays out only the new ones.
struct RowCellDelegate::CellText {
    QTextLayout layout;
    qreal height = 0;
    bool oneLine = false;
};

RowCellDelegate::RowCellDelegate(QObject *parent) : QStyledItemDelegate(parent), texts_(512) {}

RowCellDelegate::~RowCellDelegate() = default;

const RowCellDelegate::CellText *RowCellDelegate::laidOut(const QStyleOptionViewItem &cell, int width) const {
    const QString key = QString::number(width) + QLatin1Char(' ') + QString::number(int(cell.textElideMode)) +
                        QLatin1Char(' ') + QString::number(int(cell.direction)) + QLatin1Char(' ') +
                        QString::number(int(cell.displayAlignment)) + QLatin1Char(' ') + cell.font.key() +
                        QLatin1Char('\n') + cell.text;
    if (const CellText *known = texts_.object(key))
        return known;
    auto text = std::make_unique<CellText>();
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(cell.direction);
    textOption.setAlignment(QStyle::visualAlignment(cell.direction, cell.displayAlignment));
    const auto layOut = [&](const QString &shown) {
        text->layout.setText(shown);
        text->layout.setFont(cell.font);
        text->layout.setTextOption(textOption);
        text->layout.beginLayout();
        QTextLine line = text->layout.createLine();
        if (line.isValid()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, 0));
        }
        text->layout.endLayout();
        return line;
    };
    const QTextLine line = layOut(cell.text);
    text->oneLine = line.isValid() && line.textLength() == cell.text.size();
    text->height = line.isValid() ? line.height() : 0;
    if (text->oneLine && line.naturalTextWidth() > width)
        layOut(QFontMetrics(cell.font).elidedText(cell.text, cell.textElideMode, width));
    // The cache deletes what it does not take: then there is no text to draw
    // here, and the style draws the cell.
    CellText *kept = text.release();
    return texts_.insert(key, kept) ? texts_.object(key) : nullptr;
}

void RowCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    cell.state &= ~QStyle::State_HasFocus;
    const QWidget *widget = cell.widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();

    // What those styles draw for a cell that holds one line of text and
    // nothing else, with its text laid out once: the panel (the selection's
    // colour) over the whole cell, and the text within the focus frame's
    // margins, cut short with an ellipsis where it does not fit, centred
    // as one line is. The list's tests compare the two pixel for pixel.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = cell.rect.adjusted(margin, 0, -margin, 0);
    const CellText *text = cell.text.isEmpty() ? nullptr : laidOut(cell, textRect.width());
    if (!drawsCellsInCommon(style) || cell.features != QStyleOptionViewItem::HasDisplay ||
        cell.textElideMode == Qt::ElideNone || (cell.displayAlignment & Qt::AlignVertical_Mask) != Qt::AlignVCenter ||
        (!cell.text.isEmpty() && (!text || !text->oneLine))) {
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }
    painter->save();
    painter->setClipRegion(painter->hasClipping() ? painter->clipRegion() & cell.rect : QRegion(cell.rect));
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, widget);
    if (text) {
        QPalette::ColorGroup group = (cell.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(cell.state & QStyle::State_Active))
            group = QPalette::Inactive;
        painter->setPen(cell.palette.color(group, (cell.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                        : QPalette::Text));
        text->layout.draw(painter, QPointF(textRect.x(), textRect.y() + (textRect.height() - text->height) / 2));
    }
    painter->restore();
}

ReportListView::ReportListView(QWidget *parent) : QTableView(parent) {
    setItemDelegate(new RowCellDelegate(this));
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // The button where the two headers meet: the table view hides it as it
    // places a hidden header, and this view places the headers itself.
    for (QAbstractButton *corner : findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly))
        corner->hide();
    // Tab leaves the list, as it leaves any other control.
    setTabKeyNavigation(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);

    // Rows have no header of their own, and one fixed height: the view then
    // never measures a row.
    setVerticalHeader(new RowHeader(this));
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
    // The header has no section to resize, and so tells the view nothing.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

void ReportListView::changeEvent(QEvent *event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateRowHeight();
}

QModelIndex ReportListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    // The table view's moves over the rows as this view places them; no
    // row is hidden, and every cell can be current.
    QHeaderView *columns = horizontalHeader();
    if (!model() || rows_ == 0 || columns->count() - columns->hiddenSectionCount() == 0)
        return {};
    const QModelIndex current = currentIndex();
    // The visible columns in their order across.
    QList<int> shownColumns;
    for (int visual = 0; visual < columns->count(); ++visual)
        if (!columns->isSectionHidden(columns->logicalIndex(visual)))
            shownColumns.append(columns->logicalIndex(visual));
    // In a grid Home and End go along the row; in a list of rows they go to
    // its first and last row.
    if (cursorAction == MoveHome || cursorAction == MoveEnd)
        return model()->index(cursorAction == MoveHome ? 0 : rows_ - 1, current.isValid() ? current.column() : 0,
                              rootIndex());
    if (!current.isValid())
        return model()->index(0, shownColumns.first(), rootIndex());
    int row = std::min(current.row(), rows_ - 1);
    auto across = static_cast<int>(std::max<qsizetype>(0, shownColumns.indexOf(current.column())));
    const int lastAcross = static_cast<int>(shownColumns.size()) - 1;
    if (isRightToLeft()) {
        if (cursorAction == MoveLeft)
            cursorAction = MoveRight;
        else if (cursorAction == MoveRight)
            cursorAction = MoveLeft;
    }
    switch (cursorAction) {
    case MoveUp:
        row = std::max(0, row - 1);
        break;
    case MoveDown:
        row = std::min(rows_ - 1, row + 1);
        break;
    case MoveLeft:
        across = std::max(0, across - 1);
        break;
    case MoveRight:
        across = std::min(lastAcross, across + 1);
        break;
    case MovePrevious:
        if (across > 0) {
            --across;
        } else {
            across = lastAcross;
            row = row > 0 ? row - 1 : rows_ - 1;
        }
        break;
    case MoveNext:
        if (across < lastAcross) {
            ++across;
        } else {
            across = 0;
            row = row < rows_ - 1 ? row + 1 : 0;
        }
        break;
    case MoveHome:
    case MoveEnd:
        break;
    // A page: the row a viewport's height above the current row's bottom,
    // or below its top, or the first or last row where there is none.
    case MovePageUp: {
        const int to = rowAt(visualRect(current).bottom() - viewport()->height());
        return model()->index(to == -1 ? 0 : to, current.column(), rootIndex());
    }
    case MovePageDown: {
        const int to = rowAt(visualRect(current).top() + viewport()->height());
        return model()->index(to == -1 ? rows_ - 1 : to, current.column(), rootIndex());
    }
    }
    return model()->index(row, shownColumns[across], rootIndex());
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
    {
        QPainter painter(viewport());
        paintCells(painter, event->region());
    }
    const QModelIndex current = currentIndex();
    // A frame on a row that is not selected reads as a selection; Qt makes
    // the first row current as soon as the list has the focus.
    if (!hasFocus() || !current.isValid() || !selectionModel()->hasSelection())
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

void ReportListView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) {
    QTableView::selectionChanged(selected, deselected);
    // The current row's frame comes and goes with the selection.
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

std::int64_t ReportListView::scrolledBy() const {
    // As Qt's row header scrolls by rows: the row the scroll bar gives
    // stands first, and at the scroll bar's end the last row's bottom meets
    // the viewport's.
    const QScrollBar *bar = verticalScrollBar();
    if (bar->maximum() > 0 && bar->value() == bar->maximum())
        return std::max<std::int64_t>(0, std::int64_t{rows_} * uniformRowHeight() - viewport()->height());
    return std::int64_t{bar->value()} * uniformRowHeight();
}

int ReportListView::rowsFitting(int height) const {
    return std::max(1, height / std::max(1, uniformRowHeight()));
}

int ReportListView::rowAt(int y) const {
    const std::int64_t at = scrolledBy() + y;
    if (at < 0 || at >= std::int64_t{rows_} * uniformRowHeight())
        return -1;
    return static_cast<int>(at / uniformRowHeight());
}

int ReportListView::rowViewportPosition(int row) const {
    if (row < 0 || row >= rows_)
        return -1;
    // Clamped far outside the viewport, where a row of a long list would
    // overflow an int.
    const std::int64_t at = std::int64_t{row} * uniformRowHeight() - scrolledBy();
    return static_cast<int>(std::clamp<std::int64_t>(at, -(std::int64_t{1} << 30), std::int64_t{1} << 30));
}

int ReportListView::rowHeight(int row) const {
    return row < 0 || row >= rows_ ? 0 : uniformRowHeight();
}

void ReportListView::setModel(QAbstractItemModel *model) {
    for (const QMetaObject::Connection &notice : modelNotices_)
        disconnect(notice);
    modelNotices_.clear();
    // Connected before the table view's own, so that the rows are counted
    // before anything else hears of them, as Qt's header counts them.
    if (model) {
        modelNotices_ = {
            connect(model, &QAbstractItemModel::rowsInserted, this,
                    [this](const QModelIndex &parent, int first, int last) { countRows(parent, last - first + 1); }),
            connect(model, &QAbstractItemModel::rowsRemoved, this,
                    [this](const QModelIndex &parent, int first, int last) { countRows(parent, first - last - 1); }),
            connect(model, &QAbstractItemModel::modelReset, this, &ReportListView::recountRows),
            connect(model, &QAbstractItemModel::layoutChanged, this, &ReportListView::recountRows),
        };
    }
    QTableView::setModel(model);
    recountRows();
}

void ReportListView::setRootIndex(const QModelIndex &index) {
    QTableView::setRootIndex(index);
    recountRows();
}

void ReportListView::countRows(const QModelIndex &parent, int change) {
    if (parent != rootIndex())
        return;
    rows_ += change;
    scheduleDelayedItemsLayout();
}

void ReportListView::recountRows() {
    rows_ = model() ? model()->rowCount(rootIndex()) : 0;
    scheduleDelayedItemsLayout();
}

QRect ReportListView::visualRect(const QModelIndex &index) const {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() || index.row() >= rows_ ||
        isColumnHidden(index.column()))
        return {};
    // As the table view does: rows counted but not yet placed are placed first.
    const_cast<ReportListView *>(this)->executeDelayedItemsLayout();
    return {columnViewportPosition(index.column()), rowViewportPosition(index.row()), columnWidth(index.column()),
            uniformRowHeight()};
}

QModelIndex ReportListView::indexAt(const QPoint &point) const {
    const_cast<ReportListView *>(this)->executeDelayedItemsLayout();
    const int row = rowAt(point.y());
    const int column = columnAt(point.x());
    if (row < 0 || column < 0 || !model())
        return {};
    return model()->index(row, column, rootIndex());
}

int ReportListView::verticalOffset() const {
    return static_cast<int>(std::min<std::int64_t>(scrolledBy(), INT_MAX));
}

void ReportListView::scrollTo(const QModelIndex &index, ScrollHint hint) {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() || index.row() >= rows_ ||
        isColumnHidden(index.column()))
        return;
    // Across by pixels, as the table view scrolls, to show the whole cell.
    QHeaderView *columns = horizontalHeader();
    const int width = viewport()->width();
    const int left = columns->sectionPosition(index.column()) - columns->offset();
    const int cellWidth = columns->sectionSize(index.column());
    if (hint == PositionAtCenter)
        horizontalScrollBar()->setValue(left + columns->offset() - (width - cellWidth) / 2);
    else if (left < 0 || cellWidth > width)
        horizontalScrollBar()->setValue(left + columns->offset());
    else if (left + cellWidth > width)
        horizontalScrollBar()->setValue(left + columns->offset() - width + cellWidth);

    // Down by rows: the row stands first, last or in the middle of those in
    // sight, or where it is when it is in sight already.
    const int height = viewport()->height();
    const int rowHeight = uniformRowHeight();
    const std::int64_t top = std::int64_t{index.row()} * rowHeight - scrolledBy();
    if (top < 0 || rowHeight > height) {
        if (hint == EnsureVisible)
            hint = PositionAtTop;
    } else if (top + rowHeight > height) {
        if (hint == EnsureVisible)
            hint = PositionAtBottom;
    }
    if (hint == PositionAtTop) {
        verticalScrollBar()->setValue(index.row());
    } else if (hint == PositionAtBottom || hint == PositionAtCenter) {
        const int room = hint == PositionAtCenter ? height / 2 : height;
        const int above = std::max(0, room / std::max(1, rowHeight) - 1);
        verticalScrollBar()->setValue(index.row() - std::min(index.row(), above));
    }
    update(index);
}

void ReportListView::scrollContentsBy(int dx, int dy) {
    // The table view moves its column header and stops a delayed scroll to
    // the clicked cell; the rows it would move by its row header's offset.
    QTableView::scrollContentsBy(dx, 0);
    if (dy != 0)
        followScrolling();
}

void ReportListView::followScrolling() {
    const std::int64_t now = scrolledBy();
    const std::int64_t moved = shownScroll_ - now;
    shownScroll_ = now;
    if (moved == 0)
        return;
    if (moved > -viewport()->height() && moved < viewport()->height())
        // NOLINTNEXTLINE(bugprone-parent-virtual-call): the table view's would move by its empty row header
        QAbstractItemView::scrollContentsBy(0, static_cast<int>(moved));
    else
        viewport()->update();
}

QRegion ReportListView::visualRegionForSelection(const QItemSelection &selection) const {
    QRegion region;
    const QRect shown = viewport()->rect();
    for (const QItemSelectionRange &range : selection) {
        if (range.parent() != rootIndex() || !range.isValid() || range.top() >= rows_)
            continue;
        const int bottomRow = std::min(range.bottom(), rows_ - 1);
        const int top = rowViewportPosition(range.top());
        const int bottom = rowViewportPosition(bottomRow) + uniformRowHeight();
        int left = columnViewportPosition(range.left());
        int right = columnViewportPosition(range.right()) + columnWidth(range.right());
        if (isRightToLeft()) {
            left = columnViewportPosition(range.right());
            right = columnViewportPosition(range.left()) + columnWidth(range.left());
        }
        const QRect rect(QPoint(left, top), QPoint(right - 1, bottom - 1));
        if (shown.intersects(rect))
            region += rect;
    }
    return region;
}

void ReportListView::updateGeometries() {
    if (placing_)
        return;
    placing_ = true;
    QHeaderView *columns = horizontalHeader();
    int headerHeight = 0;
    if (!columns->isHidden())
        headerHeight =
            std::min(std::max(columns->minimumHeight(), columns->sizeHint().height()), columns->maximumHeight());
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect placed = viewport()->geometry();
    verticalHeader()->setGeometry(isRightToLeft() ? placed.right() + 1 : placed.left(), placed.top(), 0,
                                  placed.height());
    columns->setGeometry(placed.left(), placed.top() - headerHeight, placed.width(), headerHeight);
    if (columns->isHidden())
        QMetaObject::invokeMethod(columns, "updateGeometries");

    // As the table view sizes its scroll bars: the whole viewport where all
    // of the list fits in it without them, across by pixels, down by rows.
    QSize size = viewport()->size();
    const QSize largest = maximumViewportSize();
    const int length = columns->length();
    if (largest.width() >= length && std::int64_t{largest.height()} >= std::int64_t{rows_} * uniformRowHeight())
        size = largest;
    int columnsFitting = 0;
    for (int width = 0, column = columns->count() - 1; column >= 0; --column) {
        const int logical = columns->logicalIndex(column);
        if (columns->isSectionHidden(logical))
            continue;
        width += columns->sectionSize(logical);
        if (width > size.width())
            break;
        ++columnsFitting;
    }
    horizontalScrollBar()->setPageStep(size.width());
    horizontalScrollBar()->setRange(0, length - size.width());
    horizontalScrollBar()->setSingleStep(std::max(size.width() / (std::max(columnsFitting, 1) + 1), 2));

    const int fitting = std::min(rowsFitting(size.height()), std::max(rows_, 1));
    verticalScrollBar()->setRange(0, rows_ - fitting);
    verticalScrollBar()->setPageStep(fitting);
    verticalScrollBar()->setSingleStep(1);
    // A scroll bar at its end shows the last row at the bottom, which moves
    // with the viewport's height and the rows' count.
    followScrolling();
    placing_ = false;
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): the table view's places the rows by its empty row header
    QAbstractItemView::updateGeometries();
}

QSize ReportListView::viewportSizeHint() const {
    const std::int64_t height = std::int64_t{rows_} * uniformRowHeight();
    return {horizontalHeader()->length(), (horizontalHeader()->isHidden() ? 0 : horizontalHeader()->height()) +
                                              static_cast<int>(std::min<std::int64_t>(height, 1 << 24))};
}

int ReportListView::sizeHintForColumn(int column) const {
    if (!model())
        return -1;
    ensurePolished();
    // The rows in sight first, then rows above and below them by turns, as
    // many as the header's precision says (all of them for -1).
    const int precision = horizontalHeader()->resizeContentsPrecision();
    const int first = std::max(0, rowAt(0));
    const int last = std::min(rows_ - 1, first + rowsFitting(viewport()->height()));
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int hint = 0;
    int done = 0;
    const auto measure = [&](int row) {
        const QModelIndex index = model()->index(row, column, rootIndex());
        if (const QAbstractItemDelegate *delegate = itemDelegateForIndex(index))
            hint = std::max(hint, delegate->sizeHint(option, index).width());
        ++done;
    };
    int row = first;
    for (; row <= last && done != precision; ++row)
        measure(row);
    if (precision == 0)
        return hint;
    for (int above = first - 1, below = row; done != precision && (above >= 0 || below < rows_);) {
        if ((done % 2 != 0 && above >= 0) || below >= rows_)
            measure(above--);
        else
            measure(below++);
    }
    return hint;
}

bool ReportListView::viewportEvent(QEvent *event) {
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        hover_ = indexAt(static_cast<QHoverEvent *>(event)->position().toPoint());
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        hover_ = QPersistentModelIndex();
        break;
    default:
        break;
    }
    return QTableView::viewportEvent(event);
}

void ReportListView::paintCells(QPainter &painter, const QRegion &region) {
    QHeaderView *columns = horizontalHeader();
    if (!model() || rows_ == 0 || columns->count() == 0)
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int rowHeight = uniformRowHeight();
    const bool rightToLeft = isRightToLeft();
    // Where the cells end: past them the viewport shows its background.
    const int cellsRight = columns->length() - columns->offset() - (rightToLeft ? 0 : 1);
    const std::int64_t cellsBottom = std::int64_t{rows_} * rowHeight - scrolledBy() - 1;
    const int firstRow = std::max(0, rowAt(0));
    const int rowsShown = viewport()->height() / std::max(1, rowHeight) + 2;
    const int columnCount = columns->count();
    // A cell under two rectangles of the region is drawn once: its text drawn
    // twice would come out bolder.
    std::vector<bool> drawn(static_cast<std::size_t>(rowsShown) * static_cast<std::size_t>(columnCount));
    const bool focused = (hasFocus() || viewport()->hasFocus()) && currentIndex().isValid();
    for (QRect area : region) {
        area.setBottom(static_cast<int>(std::min<std::int64_t>(area.bottom(), cellsBottom)));
        if (rightToLeft)
            area.setLeft(std::max(area.left(), viewport()->width() - cellsRight));
        else
            area.setRight(std::min(area.right(), cellsRight));
        if (!area.isValid())
            continue;
        int left = columns->visualIndexAt(area.left());
        int right = columns->visualIndexAt(area.right());
        if (rightToLeft)
            std::swap(left, right);
        if (left == -1)
            left = 0;
        if (right == -1)
            right = columnCount - 1;
        const int top = rowAt(std::max(area.top(), 0));
        const int bottom = rowAt(area.bottom());
        if (top < 0 || bottom < top)
            continue;
        for (int row = top; row <= bottom; ++row) {
            for (int visual = left; visual <= right; ++visual) {
                const std::size_t bit =
                    static_cast<std::size_t>(row - firstRow) * static_cast<std::size_t>(columnCount) +
                    static_cast<std::size_t>(visual);
                if (bit >= drawn.size() || drawn[bit])
                    continue;
                drawn[bit] = true;
                const int column = columns->logicalIndex(visual);
                if (columns->isSectionHidden(column))
                    continue;
                const QModelIndex index = model()->index(row, column, rootIndex());
                if (!index.isValid())
                    continue;
                // As the table view draws a cell.
                QStyleOptionViewItem cell = option;
                cell.rect =
                    QRect(columnViewportPosition(column), rowViewportPosition(row), columnWidth(column), rowHeight);
                if (selectionModel() && selectionModel()->isSelected(index))
                    cell.state |= QStyle::State_Selected;
                if (index == hover_)
                    cell.state |= QStyle::State_MouseOver;
                if (option.state & QStyle::State_Enabled) {
                    const bool enabled = (model()->flags(index) & Qt::ItemIsEnabled) != 0;
                    if (!enabled)
                        cell.state &= ~QStyle::State_Enabled;
                    cell.palette.setCurrentColorGroup(enabled ? QPalette::Normal : QPalette::Disabled);
                }
                if (focused && index == currentIndex())
                    cell.state |= QStyle::State_HasFocus;
                style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &cell, &painter, this);
                itemDelegateForIndex(index)->paint(&painter, cell, index);
            }
        }
    }
}

} // namespace brenvik::gui
