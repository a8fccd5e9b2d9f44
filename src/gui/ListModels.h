#pragma once
// The list models behind the main list, the index window's list and the
// search results. Each holds compact rows (the records themselves) and is the
// core's row list, so the database procedures change the views directly.
//
// The main list and the index window's list show their open files in place,
// through a read-only shared mapping (core/db/MappedRows.h): a million contacts
// then cost the program no copy of 100 MB, only the pages it has read, which
// stay in the system's file cache and which releaseReadPages() lets go of.
// What that asks of the files: they must keep every row shown. The program
// holds both files locked for as long as it has them open, and every
// Brenvik program waits for that lock; where a program that ignores the
// lock cuts a file shorter, the rows past the new end read as empty (not as
// SIGBUS: see MappedRows.h), and the lists report lostRows(), which stops
// every change with I/O error 2008 until the database is opened again.
// The search results, and any list whose file changed in a way the mapping
// does not show, keep rows of their own.

#include <QAbstractTableModel>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/db/MappedRows.h"
#include "core/db/RowList.h"

namespace brenvik::gui {

// The most rows a view can show, since Qt numbers rows with an int: a model
// holds no more, so that no row number wraps. The test seam
// useViewRowLimitOf sets a lower one (0 brings back the views' own).
std::uint64_t viewRowLimit() noexcept;
void useViewRowLimitOf(std::uint64_t rows) noexcept;

// A read-only table over a list of records; subclasses say how a cell of a
// record reads.
template <class Row>
class RowTableModel : public QAbstractTableModel, public RowList<Row> {
public:
    using RowList<Row>::append;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    std::span<const Row> rows() const override { return rows_.rows(); }
    bool showInPlace(const RecordFile &file, std::size_t rows) override;
    void append(std::span<const Row> rows) override;
    void insert(std::size_t position, const Row &row) override;
    void remove(std::size_t position) override;
    void set(std::size_t position, const Row &row) override;
    void setRange(std::size_t position, std::span<const Row> rows) override;
    void clear() override;
    void reserve(std::size_t rows) override { rows_.reserve(rows); }
    bool lostRows() const override { return rows_.lostRows(); }
    void releaseRows(std::size_t first, std::size_t end) const noexcept override { rows_.releaseRows(first, end); }
    std::uint64_t rowLimit() const override { return std::min(recordLimit(), viewRowLimit()); }

    // True while the rows are the open file's, in place.
    bool inPlace() const noexcept { return rows_.inPlace(); }
    // Lets go of the pages of the file read so far, such as every page that
    // the check at opening has read: called once an opening is done.
    void releaseReadPages() const noexcept { rows_.releaseReadPages(); }

    // The cell text as the list shows it (UTF-8 from code page 1251); empty
    // outside the table.
    QString cellText(int row, int column) const;

protected:
    RowTableModel(std::initializer_list<const char *> titles, QObject *parent);
    virtual QString columnText(const Row &row, int column) const = 0;

private:
    MappedRows<Row> rows_;
    std::vector<QString> titles_;
};

// Columns "Ник", "UIN", "Пароль", "Дополнительно".
class ContactListModel : public RowTableModel<TContactEntry> {
public:
    explicit ContactListModel(QObject *parent = nullptr);

protected:
    QString columnText(const TContactEntry &record, int column) const override;
};

// Columns "Процессор" (the key) and "Индекс" (the record number).
class IndexListModel : public RowTableModel<TIndexEntry> {
    Q_OBJECT
public:
    explicit IndexListModel(QObject *parent = nullptr);

    void moved(std::size_t from, std::size_t to) override;

signals:
    // An entry moved from row `from` to row `to` (see RowList::moved).
    void entryMoved(int from, int to);

protected:
    QString columnText(const TIndexEntry &entry, int column) const override;
};

extern template class RowTableModel<TContactEntry>;
extern template class RowTableModel<TIndexEntry>;

} // namespace brenvik::gui
