#pragma once
// The list models behind the main list, the index window's list and the
// search results. Each holds compact rows (the records themselves) and is the
// core's row list, so the database procedures change the views directly.

#include <QAbstractTableModel>

#include <vector>

#include "RowList.h"

namespace brenvik::gui {

// Columns "Ник", "UIN", "Пароль", "Дополнительно".
class ContactListModel : public QAbstractTableModel, public ContactRows {
    Q_OBJECT
public:
    using ContactRows::append;
    explicit ContactListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    std::span<const TContactEntry> rows() const override;
    void append(std::span<const TContactEntry> rows) override;
    void insert(std::size_t position, const TContactEntry &row) override;
    void remove(std::size_t position) override;
    void set(std::size_t position, const TContactEntry &row) override;
    void setRange(std::size_t position, std::span<const TContactEntry> rows) override;
    void clear() override;
    void reserve(std::size_t rows) override;

    // The cell text as the list shows it (UTF-8 from code page 1251).
    QString cellText(int row, int column) const;

private:
    std::vector<TContactEntry> rows_;
};

// Columns "Процессор" (the key) and "Индекс" (the record number).
class IndexListModel : public QAbstractTableModel, public IndexRows {
    Q_OBJECT
public:
    using IndexRows::append;
    explicit IndexListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    std::span<const TIndexEntry> rows() const override;
    void append(std::span<const TIndexEntry> rows) override;
    void insert(std::size_t position, const TIndexEntry &row) override;
    void remove(std::size_t position) override;
    void set(std::size_t position, const TIndexEntry &row) override;
    void setRange(std::size_t position, std::span<const TIndexEntry> rows) override;
    void clear() override;
    void reserve(std::size_t rows) override;

    QString cellText(int row, int column) const;

private:
    std::vector<TIndexEntry> rows_;
};

} // namespace brenvik::gui
