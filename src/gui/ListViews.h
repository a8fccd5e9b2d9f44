#pragma once
// The settings shared by the program's report-style lists.

class QTreeView;

namespace brenvik::gui {

// Whole rows, one at a time, no editing in place, headers that do nothing,
// and nothing that looks at every row: a database can hold a million
// contacts. Rows get a little room above and below their text, so that
// descenders and underscores are not cut at the row's edge.
void setupReportList(QTreeView *view);

} // namespace brenvik::gui
