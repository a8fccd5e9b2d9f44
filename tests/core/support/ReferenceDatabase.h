#pragma once
// The database procedures written the plain way, one entry read or written at
// a time, exactly in the documented steps. The real procedures move entries
// in blocks and locate them through the lists; the randomised test holds the
// two to the same bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "core/RecordFile.h"
#include "core/Records.h"

namespace brenvik::test {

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
