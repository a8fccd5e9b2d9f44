#pragma once
// The toolkit's own texts (the open dialog, the context menu of every text
// field, the standard buttons) in Russian, as the rest of the program is.

namespace brenvik::gui {

// Loads Qt's Russian translation from the system's Qt translations and
// installs it in the application, whatever the user's locale says. Call once
// the application object exists; calling again changes nothing. False when
// the translation is not installed: the toolkit's texts then stay English.
bool installToolkitTranslation();

} // namespace brenvik::gui
