#pragma once
// The file the program was started with.

#include <QString>

#include <string>

namespace brenvik::gui {

// The database to open at start for the program's first argument (null when
// there is none): that file, or "data.db" without one. An index file stands
// for its data file; one without a data file beside it is reported in the
// error box, and the start opens "data.db" as usual.
std::string StartDatabaseName(const char *firstArgument);

// What the user is told of an index file chosen without its data file.
QString indexWithoutDataMessage(const QString &indexName);

} // namespace brenvik::gui
