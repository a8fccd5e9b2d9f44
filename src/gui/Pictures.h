#pragma once
// The picture list shared by the main window's menu, tool bar and commands,
// and the windows' own icons.

#include <QIcon>

namespace brenvik::gui {

// Picture `number` of the list (0 blank page, 1 open folder, 5 globe with a
// lightning bolt, 6 green plus, 7 magnifying glass, 10 pencil, 11 red cross,
// 12 information sign, 13 monitor, 14 door with an arrow), always the
// program's own drawing, the same on every desktop. A number without a
// picture gives an empty icon.
QIcon picture(int number);

// The index window's icon.
QIcon indexWindowIcon();

// The program's own icon, on every other window. The same file is installed
// into the desktop's icon theme, by the package and at each start.
QIcon programIcon();
// Its bytes, an SVG picture.
QByteArray programIconSvg();

} // namespace brenvik::gui
