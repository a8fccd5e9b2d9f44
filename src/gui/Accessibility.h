#pragma once
// What a screen reader is told about a few widgets that Qt reads wrongly on
// its own: a painted panel it takes for a bare pane, a top-level window it
// takes for a pane, a label that acts as a link.

#include <QAccessible>

#include <functional>

class QLabel;
class QWidget;

namespace brenvik::gui {

// Reads `widget` with `role` instead of the one Qt would give it. Its name
// and description stay the widget's own (accessibleName, else the text of
// a label; accessibleDescription, else the tool tip).
void setAccessibleRole(QWidget *widget, QAccessible::Role role);

// Reads `label` as a link with its text as the name, whose press action
// (what a screen reader offers to activate it) runs `activate`, as a click
// on the label does.
void makeAccessibleLink(QLabel *label, std::function<void()> activate);

} // namespace brenvik::gui
