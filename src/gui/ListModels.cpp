#include "gui/ListModels.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "core/base/Cp1251.h"

namespace brenvik::gui {

namespace {

QString fieldText(const ShortString25 &field) {
    return QString::fromStdString(cp1251ToUtf8(field.text()));
}

QString numberText(std::uint32_t value) {
    return QString::fromStdString(showNumber(value));
}

// The views only ever pick whole rows; nothing is edited in place.
constexpr Qt::ItemFlags RowFlags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;

// Callers pass the first position that is not allowed as `limit`, so an empty list with a limit of
// 0 rejects everything.
void requirePosition(std::size_t position, std::size_t limit) {
    if (position >= limit)
        throw std::out_of_range("list row out of range");
}

// Every row a model holds has a number below viewRowLimit (rowLimit).
int asRow(std::size_t position) {
    return static_cast<int>(position);
}

std::uint64_t viewRowLimitInUse = INT_MAX;

} // namespace

std::uint64_t viewRowLimit() noexcept {
    return viewRowLimitInUse;
}

void useViewRowLimitOf(std::uint64_t rows) noexcept {
    viewRowLimitInUse = rows == 0 || rows > INT_MAX ? INT_MAX : rows;
}

template <class Row>
RowTableModel<Row>::RowTableModel(std::initializer_list<const char *> titles, QObject *parent)
    : QAbstractTableModel(parent) {
    for (const char *title : titles)
        titles_.push_back(QString::fromUtf8(title));
}

template <class Row>
int RowTableModel<Row>::rowCount(const QModelIndex &parent) const {
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : asRow(rows_.count());
}

template <class Row>
int RowTableModel<Row>::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : asRow(titles_.size());
}

template <class Row>
QVariant RowTableModel<Row>::data(const QModelIndex &index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return cellText(index.row(), index.column());
}

template <class Row>
QVariant RowTableModel<Row>::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
        return {};
    return titles_[static_cast<std::size_t>(section)];
}

template <class Row>
Qt::ItemFlags RowTableModel<Row>::flags(const QModelIndex &index) const {
    return index.isValid() ? RowFlags : Qt::NoItemFlags;
}

template <class Row>
QString RowTableModel<Row>::cellText(int row, int column) const {
    // Negative values are tested before the cast to size_t. A bad row or column gives an empty
    // string here, whereas the changing methods throw.
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.count() || column < 0 || column >= columnCount())
        return {};
    return columnText(rows_.at(static_cast<std::size_t>(row)), column);
}

template <class Row>
bool RowTableModel<Row>::showInPlace(const RecordFile &file, std::size_t rows) {
    // Mapped first, so that the views are told of rows only once they are
    // there; the rows then come in as one insertion, as a bulk append does.
    requireRoomFor(*this, rows);
    MappedRows<Row> shown;
    // An empty file is left to the model's own rows, as it always was.
    if (rows == 0 || !rows_.rows().empty() || !shown.showInPlace(file, rows))
        return false;
    beginInsertRows({}, 0, asRow(rows) - 1);
    rows_ = std::move(shown);
    endInsertRows();
    return true;
}

template <class Row>
void RowTableModel<Row>::append(std::span<const Row> rows) {
    if (rows.empty())
        return;
    requireRoomFor(*this, rows.size());
    // One notification for the whole block: opening a large database appends
    // all its rows at once, and per-row signals would dominate the load.
    const int first = asRow(rows_.count());
    beginInsertRows({}, first, first + asRow(rows.size()) - 1);
    rows_.append(rows);
    endInsertRows();
}

template <class Row>
void RowTableModel<Row>::insert(std::size_t position, const Row &row) {
    requirePosition(position, rows_.count() + 1);
    requireRoomFor(*this, 1);
    beginInsertRows({}, asRow(position), asRow(position));
    rows_.insert(position, row);
    endInsertRows();
}

template <class Row>
void RowTableModel<Row>::remove(std::size_t position) {
    // Here the position must name an existing row, so an empty list always throws.
    requirePosition(position, rows_.count());
    beginRemoveRows({}, asRow(position), asRow(position));
    rows_.remove(position);
    endRemoveRows();
}

template <class Row>
void RowTableModel<Row>::set(std::size_t position, const Row &row) {
    setRange(position, std::span<const Row>(&row, 1));
}

template <class Row>
void RowTableModel<Row>::setRange(std::size_t position, std::span<const Row> rows) {
    if (rows.empty())
        return;
    // Checking the last row covers the whole block: 3 rows at position 5 end at row 7, so the list
    // needs at least 8. Nothing is written if this throws.
    requirePosition(position + rows.size() - 1, rows_.count());
    rows_.setRange(position, rows);
    // One notification for the block: an index move can change a million rows.
    emit dataChanged(index(asRow(position), 0), index(asRow(position + rows.size() - 1), columnCount() - 1),
                     {Qt::DisplayRole});
}

template <class Row>
void RowTableModel<Row>::clear() {
    // A reset makes attached views drop their selection and current row along with the rows.
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// The template bodies are in this source file and the header declares these instantiations extern,
// so a model over another row type needs a line in both places.
template class RowTableModel<TContactEntry>;
template class RowTableModel<TIndexEntry>;

ContactListModel::ContactListModel(QObject *parent)
    : RowTableModel({"Ник", "UIN", "Пароль", "Дополнительно"}, parent) {}

QString ContactListModel::columnText(const TContactEntry &record, int column) const {
    // cellText() has already limited the column to 0 to 3, so the default case is the fourth
    // title, "Дополнительно".
    switch (column) {
    case 0:
        return fieldText(record.Nick);
    case 1:
        return numberText(record.UIN);
    case 2:
        return numberText(record.Password);
    default:
        return fieldText(record.Extra);
    }
}

IndexListModel::IndexListModel(QObject *parent) : RowTableModel({"Процессор", "Индекс"}, parent) {}

QString IndexListModel::columnText(const TIndexEntry &entry, int column) const {
    return column == 0 ? fieldText(entry.Nick) : numberText(entry.RecNo);
}

// Only announces the move and leaves rows_ untouched. The pair has the form
// ReportListView::followMovedRow takes, which shifts the rows between: for a move from 2 to 5, row
// 4 becomes 3.
void IndexListModel::moved(std::size_t from, std::size_t to) {
    emit entryMoved(asRow(from), asRow(to));
}

} // namespace brenvik::gui
