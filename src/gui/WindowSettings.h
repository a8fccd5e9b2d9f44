#pragma once
// The main window's placement and the visibility of its two bars, kept
// between runs in "Window.ini" and "Settings.ini" in the data folder. Read
// once while the window is created, written once while it is destroyed.
//
// Left, top, width and height are those of the whole window, frame
// included.

#include <QSize>
#include <QString>

#include "gui/DataFolder.h"

class QAction;
class QWidget;

namespace brenvik::gui {

// What the settings act on: the main window, the two check items of the
// View menu and the bars they show and hide.
struct ViewSettingsTargets {
    QWidget *window = nullptr;
    QAction *StBarVis1 = nullptr;
    QAction *ToolBarVis1 = nullptr;
    QWidget *StatusBar1 = nullptr;
    QWidget *ToolBar1 = nullptr;
};

// Reads left, width, top and height (defaults 262, 342, 234, 264) and
// applies them, unless the window would be larger than the desktop (then all
// four defaults are applied instead) or no part of its caption (its top 20
// pixels) would lie on a screen's available area (then the size is kept and
// the default place used). Then StBar and ToolBar (default true) to the
// items' check marks and the bars. A missing folder, file, section or
// key, or a value that does not parse, gives the default without a message.
void loadWindowSettings(const ViewSettingsTargets &targets, const QString &folder = dataFolderPath());

// Gives `window` the outer size `outer`, its frame included. The window
// manager's frame is known only once the window is shown (under X11 once it
// has framed it): until then `outer` is the window's inside, and once the
// frame has come, the inside that makes the whole window `outer`. Sizes
// applied by loadWindowSettings before that come in its place.
void setOuterSize(QWidget *window, QSize outer);

// Writes StBar and ToolBar to Settings.ini, then left, width, top and height
// to Window.ini. The first refused write throws IniWriteError ("Unable to
// write to <path>") and nothing after it is written.
void saveWindowSettings(const ViewSettingsTargets &targets, const QString &folder = dataFolderPath());

} // namespace brenvik::gui
