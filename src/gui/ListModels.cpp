#include "ListModels.h"

#include <stdexcept>

#include "Cp1251.h"

namespace brenvik::gui {

namespace {

QString fieldText(const ShortString25 &field) {
    return QString::fromStdString(cp1251ToUtf8(field.text()));
}

QString numberText(std::uint32_t value) { return QString::fromStdString(showNumber(value)); }

QVariant headerFor(const char *const *titles, int count, int section, Qt::Orientation orientation, int role) {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= count)
        return {};
    return QString::fromUtf8(titles[section]);
}

// The views only ever pick whole rows; nothing is edited in place.
constexpr Qt::ItemFlags RowFlags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;

void requirePosition(std::size_t position, std::size_t limit) {
    if (position >= limit)
        throw std::out_of_range("list row out of range");
}

int asRow(std::size_t position) { return static_cast<int>(position); }

const char *const ContactTitles[] = {"Ник", "UIN", "Пароль", "Дополнительно"};
constexpr int ContactColumns = 4;
const char *const IndexTitles[] = {"Процессор", "Индекс"};
constexpr int IndexColumns = 2;

} // namespace

// ---- ContactListModel -------------------------------------------------------

ContactListModel::ContactListModel(QObject *parent) : QAbstractTableModel(parent) {}

int ContactListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : asRow(rows_.size());
}

int ContactListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ContactColumns;
}

QVariant ContactListModel::data(const QModelIndex &index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return cellText(index.row(), index.column());
}

QVariant ContactListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return headerFor(ContactTitles, ContactColumns, section, orientation, role);
}

Qt::ItemFlags ContactListModel::flags(const QModelIndex &index) const {
    return index.isValid() ? RowFlags : Qt::NoItemFlags;
}

QString ContactListModel::cellText(int row, int column) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size())
        return {};
    const TContactEntry &record = rows_[static_cast<std::size_t>(row)];
    switch (column) {
    case 0: return fieldText(record.Nick);
    case 1: return numberText(record.UIN);
    case 2: return numberText(record.Password);
    case 3: return fieldText(record.Extra);
    default: return {};
    }
}

std::span<const TContactEntry> ContactListModel::rows() const { return rows_; }

void ContactListModel::append(std::span<const TContactEntry> rows) {
    if (rows.empty())
        return;
    // One notification for the whole block: opening a large database appends
    // all its rows at once, and per-row signals would dominate the load.
    const int first = asRow(rows_.size());
    beginInsertRows({}, first, first + asRow(rows.size()) - 1);
    rows_.insert(rows_.end(), rows.begin(), rows.end());
    endInsertRows();
}

void ContactListModel::insert(std::size_t position, const TContactEntry &row) {
    requirePosition(position, rows_.size() + 1);
    beginInsertRows({}, asRow(position), asRow(position));
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(position), row);
    endInsertRows();
}

void ContactListModel::remove(std::size_t position) {
    requirePosition(position, rows_.size());
    beginRemoveRows({}, asRow(position), asRow(position));
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(position));
    endRemoveRows();
}

void ContactListModel::set(std::size_t position, const TContactEntry &row) {
    requirePosition(position, rows_.size());
    rows_[position] = row;
    emit dataChanged(index(asRow(position), 0), index(asRow(position), ContactColumns - 1), {Qt::DisplayRole});
}

void ContactListModel::setRange(std::size_t position, std::span<const TContactEntry> rows) {
    if (rows.empty())
        return;
    requirePosition(position + rows.size() - 1, rows_.size());
    std::copy(rows.begin(), rows.end(), rows_.begin() + static_cast<std::ptrdiff_t>(position));
    // One notification for the block: an index move can change a million rows.
    emit dataChanged(index(asRow(position), 0), index(asRow(position + rows.size() - 1), ContactColumns - 1),
                     {Qt::DisplayRole});
}

void ContactListModel::clear() {
    beginResetModel();
    // Give the memory back: the next database may be far smaller.
    std::vector<TContactEntry>().swap(rows_);
    endResetModel();
}

void ContactListModel::reserve(std::size_t rows) { rows_.reserve(rows); }

// ---- IndexListModel ---------------------------------------------------------

IndexListModel::IndexListModel(QObject *parent) : QAbstractTableModel(parent) {}

int IndexListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : asRow(rows_.size());
}

int IndexListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : IndexColumns;
}

QVariant IndexListModel::data(const QModelIndex &index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return cellText(index.row(), index.column());
}

QVariant IndexListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return headerFor(IndexTitles, IndexColumns, section, orientation, role);
}

Qt::ItemFlags IndexListModel::flags(const QModelIndex &index) const {
    return index.isValid() ? RowFlags : Qt::NoItemFlags;
}

QString IndexListModel::cellText(int row, int column) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size())
        return {};
    const TIndexEntry &entry = rows_[static_cast<std::size_t>(row)];
    switch (column) {
    case 0: return fieldText(entry.Nick);
    case 1: return numberText(entry.RecNo);
    default: return {};
    }
}

std::span<const TIndexEntry> IndexListModel::rows() const { return rows_; }

void IndexListModel::append(std::span<const TIndexEntry> rows) {
    if (rows.empty())
        return;
    const int first = asRow(rows_.size());
    beginInsertRows({}, first, first + asRow(rows.size()) - 1);
    rows_.insert(rows_.end(), rows.begin(), rows.end());
    endInsertRows();
}

void IndexListModel::insert(std::size_t position, const TIndexEntry &row) {
    requirePosition(position, rows_.size() + 1);
    beginInsertRows({}, asRow(position), asRow(position));
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(position), row);
    endInsertRows();
}

void IndexListModel::remove(std::size_t position) {
    requirePosition(position, rows_.size());
    beginRemoveRows({}, asRow(position), asRow(position));
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(position));
    endRemoveRows();
}

void IndexListModel::set(std::size_t position, const TIndexEntry &row) {
    requirePosition(position, rows_.size());
    rows_[position] = row;
    emit dataChanged(index(asRow(position), 0), index(asRow(position), IndexColumns - 1), {Qt::DisplayRole});
}

void IndexListModel::setRange(std::size_t position, std::span<const TIndexEntry> rows) {
    if (rows.empty())
        return;
    requirePosition(position + rows.size() - 1, rows_.size());
    std::copy(rows.begin(), rows.end(), rows_.begin() + static_cast<std::ptrdiff_t>(position));
    emit dataChanged(index(asRow(position), 0), index(asRow(position + rows.size() - 1), IndexColumns - 1),
                     {Qt::DisplayRole});
}

void IndexListModel::clear() {
    beginResetModel();
    std::vector<TIndexEntry>().swap(rows_);
    endResetModel();
}

void IndexListModel::reserve(std::size_t rows) { rows_.reserve(rows); }

} // namespace brenvik::gui
