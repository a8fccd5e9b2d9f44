#pragma once
// The database procedures written the plain way, one entry read or written at
// a time, exactly in the documented steps. The real procedures move entries
// in blocks and locate them through the lists; the randomised test holds the
// two to the same bytes.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/db/RecordFile.h"
#include "core/db/Records.h"

namespace brenvik::test {

// Two lists of rows hold the same bytes.
template <class Row>
bool sameRows(std::span<const Row> a, std::span<const Row> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}
template <class Row>
bool sameRows(std::span<const Row> a, const std::vector<Row> &b) {
    return sameRows(a, std::span<const Row>(b));
}

class ReferenceDatabase {
public:
    std::vector<TContactEntry> mainList;
    std::vector<TIndexEntry> indexList;
    RecordFile contactFile;
    RecordFile indexFile;

    void OpenDatabase(const std::string &name);
    void CreateDatabase(const std::string &name);
    void BuildIndex(const std::string &indexName);
    void LoadIndex(const std::string &indexName);
    void AddContact(const TContactEntry &record);
    void EditContact(std::size_t r, const TContactEntry &record);
    void DeleteContact(std::size_t d);
    std::vector<TContactEntry> Search(const std::string &query);
};

// The sort exactly as documented: recursive, both parts in order.
void referenceSort(std::vector<TIndexEntry> &a, std::ptrdiff_t lo, std::ptrdiff_t hi);

} // namespace brenvik::test
