#pragma once
// File-type registration at start, for the program as it runs now.

namespace brenvik::gui {

// Writes the class entries for ".lif" and ".idb" and the desktop association
// under the user's data folder, naming this executable; the association
// only where no installed copy's desktop files are found. Raises the
// registry's error when the store cannot be written; run it through the
// error box.
void RegisterFileTypes();

} // namespace brenvik::gui
