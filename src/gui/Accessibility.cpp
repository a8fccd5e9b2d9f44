/*
 * Gives chosen widgets a role, and optionally a press action, other than what Qt would report to a
 * screen reader. The public functions record the widget in one shared table; when Qt needs the
 * widget's interface it calls the factory, which finds the entry by address and builds an
 * OverriddenWidget from it. An entry leaves the table when its widget is destroyed.
 */
#include "gui/Accessibility.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QLabel>
#include <QWidget>

#include <utility>

namespace brenvik::gui {

namespace {

struct Override {
    QAccessible::Role role;
    std::function<void()> activate; // empty: nothing beyond Qt's own actions
};

QHash<const QObject *, Override> &overrides() {
    static QHash<const QObject *, Override> table;
    return table;
}

class OverriddenWidget : public QAccessibleWidget {
public:
    // The entry is copied, since the table may move its entries when it grows.
    OverriddenWidget(QWidget *widget, const Override &how) : QAccessibleWidget(widget, how.role), how_(how) {}

    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        if (text.isEmpty() && t == QAccessible::Name)
            if (const auto *label = qobject_cast<const QLabel *>(object()))
                text = label->text();
        return text;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (how_.role == QAccessible::Link)
            state.linked = true;
        return state;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (how_.activate)
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &actionName) override {
        if (how_.activate && actionName == pressAction())
            how_.activate();
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    Override how_;
};

// Null lets Qt go on to its other factories. The cast holds because install puts nothing but
// widgets into the table.
QAccessibleInterface *overriddenInterface(const QString &, QObject *object) {
    const auto found = overrides().constFind(object);
    if (found == overrides().constEnd())
        return nullptr;
    return new OverriddenWidget(static_cast<QWidget *>(object), *found);
}

void install(QWidget *widget, const Override &how) {
    static const bool installed = [] {
        QAccessible::installFactory(overriddenInterface);
        return true;
    }();
    (void)installed;

    // Looked up before the insert, so a widget set twice has its entry replaced but gets just one
    // clean-up connection. Without the clean-up, a later object at the same address would inherit
    // the role.
    const bool known = overrides().contains(widget);
    overrides().insert(widget, how);
    if (!known)
        QObject::connect(widget, &QObject::destroyed, [widget] { overrides().remove(widget); });

    // With a screen reader listening, Qt may already have made the widget's
    // interface while the widget was being built (a label announces its
    // text); that one goes, and the next query makes the one above.
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(widget);
    // Where no interface existed, the query has just built an OverriddenWidget from the new entry;
    // the cast spares that one.
    if (made && !dynamic_cast<OverriddenWidget *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace

void setAccessibleRole(QWidget *widget, QAccessible::Role role) {
    install(widget, {role, {}});
}

void makeAccessibleLink(QLabel *label, std::function<void()> activate) {
    install(label, {QAccessible::Link, std::move(activate)});
}

} // namespace brenvik::gui
