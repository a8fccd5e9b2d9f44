#pragma once
// The list models behind the main list, the index window's list and the
// search results. Each holds compact rows (the records themselves) and is the
// core's row list, so the database procedures change the views directly.

#include <QAbstractTableModel>
#include <QString>

#include <initializer_list>
#include <vector>

#include "core/RowList.h"

namespace brenvik::gui {

// A read-only table over a vector of records; subclasses say how a cell of
// a record reads.
template <class Row>
class RowTableModel : public QAbstractTableModel, public RowList<Row> {
public:
    using RowList<Row>::append;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    std::span<const Row> rows() const override { return rows_; }
    void append(std::span<const Row> rows) override;
    void insert(std::size_t position, const Row &row) override;
    void remove(std::size_t position) override;
    void set(std::size_t position, const Row &row) override;
    void setRange(std::size_t position, std::span<const Row> rows) override;
    void clear() override;
    void reserve(std::size_t rows) override { reserveRows(rows_, rows); }

    // The cell text as the list shows it (UTF-8 from code page 1251); empty
    // outside the table.
    QString cellText(int row, int column) const;

protected:
    RowTableModel(std::initializer_list<const char *> titles, QObject *parent);
    virtual QString columnText(const Row &row, int column) const = 0;

private:
    std::vector<Row> rows_;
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
