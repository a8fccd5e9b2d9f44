#include "gui/ListViews.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QTextLayout>

#include <memory>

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

// The view's row header, hidden, which only keeps the rows' count: every
// row has the default height, none is hidden, moved or sized alone. Qt's
// header goes through all its sections at every removed row, to move their
// hidden state along, which at a million rows costs more than the delete
// itself; here a removal only drops sections from the end, which, every
// section being alike, is the same. Where a Qt release connects its handler
// in another way, the header keeps Qt's handling, and the list's tests fail
// so that the slowdown is not missed.
class RowHeader : public QHeaderView {
public:
    explicit RowHeader(QWidget *parent) : QHeaderView(Qt::Vertical, parent) {}

    void setModel(QAbstractItemModel *model) override {
        if (QAbstractItemModel *old = this->model())
            disconnect(old, &QAbstractItemModel::rowsRemoved, this, &RowHeader::rowsGone);
        QHeaderView::setModel(model);
        if (model && disconnect(model, SIGNAL(rowsRemoved(QModelIndex, int, int)), this,
                                SLOT(_q_sectionsRemoved(QModelIndex, int, int))))
            connect(model, &QAbstractItemModel::rowsRemoved, this, &RowHeader::rowsGone);
    }

private:
    void rowsGone(const QModelIndex &parent, int, int) {
        if (parent.isValid())
            return;
        const int rows = model()->rowCount();
        if (rows == 0 || hiddenSectionCount() != 0 || sectionsMoved())
            initializeSections();
        else if (rows < count())
            initializeSections(rows - 1, rows - 1);
    }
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

} // namespace brenvik::gui
