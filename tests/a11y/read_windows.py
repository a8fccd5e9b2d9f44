#!/usr/bin/python3
# Reads the running program through the accessibility bus (AT-SPI), as a
# screen reader does: the main window's tool bar, list and status bar, then
# the entry dialog, opened by pressing the tool button through the bus,
# filled in and confirmed, and the new contact read back from the list;
# then the About box's link, the transparency slider's range, the index
# and the search windows. A long
# hint in the status bar must be heard as a change of its panel's name.
# Exits non-zero and says what was wrong when anything reads wrongly.

import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Action names have no replacement yet for the call that reads them.
warnings.filterwarnings("ignore", category=DeprecationWarning)

APP_NAME = "Brenvik"
failures = []
checks = 0


def check(ok, what):
    global checks
    checks += 1
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def wait_for(find, what, timeout=15.0):
    end = time.monotonic() + timeout
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        found = find()
        if found is not None:
            return found
        # Events the reader listens for arrive through the main loop.
        while context.pending():
            context.iteration(False)
        time.sleep(0.1)
    print("FAIL: no " + what + " after %.0f s" % timeout, flush=True)
    sys.exit(1)


def children(obj):
    for i in range(obj.get_child_count()):
        child = obj.get_child_at_index(i)
        if child is not None:
            yield child


def walk(obj):
    # A list's cells are read through its table, not walked.
    yield obj
    if obj.get_role() in (Atspi.Role.TABLE, Atspi.Role.TREE_TABLE, Atspi.Role.TREE, Atspi.Role.LIST):
        return
    for child in children(obj):
        yield from walk(child)


def showing(obj):
    return obj.get_state_set().contains(Atspi.StateType.SHOWING)


def first(obj, role, name=None):
    for o in walk(obj):
        if o.get_role() == role and (name is None or o.get_name() == name):
            return o
    return None


def finish():
    print("%d passed, %d failed" % (checks - len(failures), len(failures)), flush=True)
    sys.exit(1 if failures else 0)


def named(obj, roles, name, what):
    # The first object of one of `roles`, which must read `name`; the reading
    # goes on with it when only its name is wrong.
    found = next((o for o in walk(obj) if o.get_role() in roles), None)
    if found is None:
        check(False, "no " + what + " at all")
        finish()
    check(found.get_name() == name, "%s reads %r, not %r" % (what, found.get_name(), name))
    return found


def application():
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if app.get_name() == APP_NAME:
            return app
    return None


def window(app, title):
    for w in children(app):
        if w.get_name() == title and showing(w):
            return w
    return None


def labelled_by(obj):
    for relation in obj.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            return [relation.get_target(i).get_name() for i in range(relation.get_n_targets())]
    return []


def focusable_without_name(win):
    bad = []
    for o in walk(win):
        states = o.get_state_set()
        if states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.FOCUSABLE):
            if not (o.get_name() or "").strip():
                bad.append(o.get_role_name())
    return bad


def press(obj):
    for i in range(Atspi.Action.get_n_actions(obj)):
        if Atspi.Action.get_action_name(obj, i) == "Press":
            Atspi.Action.do_action(obj, i)
            return True
    return False


def press_opening_modal(obj):
    # Qt answers a press only once the action is done, and a modal dialog's
    # action is done when the dialog closes: the press is sent without
    # waiting for that answer.
    Atspi.set_timeout(300, 300)
    try:
        press(obj)
    except GLib.Error:
        pass
    finally:
        Atspi.set_timeout(25000, 15000)


def read_main_window(app):
    main = wait_for(lambda: window(app, "Brenvik 2.0"), "main window 'Brenvik 2.0'")
    check(main.get_role() == Atspi.Role.FRAME, "main window reads as a frame")
    bar = named(main, (Atspi.Role.MENU_BAR,), "Главное меню", "the menu bar")
    menus = [m.get_name() for m in children(bar)]
    check(menus == ["Файл", "Правка", "Вид", "Помощь"], "menus read %r" % menus)

    toolbar = named(main, (Atspi.Role.TOOL_BAR,), "Панель инструментов", "the tool bar")
    buttons = [b.get_name() for b in children(toolbar) if b.get_role() == Atspi.Role.PUSH_BUTTON and showing(b)]
    expected = ["Новая база контактов", "Открыть", "Найти", "Добавить контакт", "Удалить контакт",
                "Редактировать контакт"]
    check(buttons == expected, "tool buttons read %r" % buttons)
    search = first(toolbar, Atspi.Role.PUSH_BUTTON, "Найти")
    check(search is not None and search.get_description() == "Произвести поиск контакта в базе",
          "the search button's description is its long hint")

    contacts = named(main, (Atspi.Role.TREE, Atspi.Role.TABLE, Atspi.Role.TREE_TABLE), "Контакты", "the main list")
    table = "Table" in contacts.get_interfaces()
    check(table, "main list is a table")
    if table:
        headers = [Atspi.Table.get_column_description(contacts, c) for c in range(Atspi.Table.get_n_columns(contacts))]
        check(headers == ["Ник", "UIN", "Пароль", "Дополнительно"], "main list's columns read %r" % headers)

    status = named(main, (Atspi.Role.STATUS_BAR,), "Строка состояния", "the status bar")
    labels = [o.get_name() for o in walk(status) if o.get_role() == Atspi.Role.LABEL and o.get_name()]
    check("Tervane Inc." in labels, "status bar reads the maker's panel, got %r" % labels)

    bad = focusable_without_name(main)
    check(not bad, "main window: focusable controls without a name: %r" % bad)
    return main, contacts


def hear_hint(main):
    # Resting the pointer on a tool button shows its long hint in the status
    # bar; a screen reader hears it as a new name of the status panel.
    heard = []

    def on_name_change(event):
        if event.source.get_role() == Atspi.Role.LABEL:
            heard.append(event.source.get_name())

    listener = Atspi.EventListener.new(on_name_change)
    listener.register("object:property-change:accessible-name")
    button = first(main, Atspi.Role.PUSH_BUTTON, "Найти")
    box = Atspi.Component.get_extents(button, Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(box.x + box.width // 2, box.y + box.height // 2, "abs")
    hint = "Произвести поиск контакта в базе"
    wait_for(lambda: True if hint in heard else None, "name change %r of the status panel" % hint)
    check(True, "the long hint is heard as the status panel's new name")
    listener.deregister("object:property-change:accessible-name")
    # The pointer leaves the tool bar again.
    Atspi.generate_mouse_event(0, 0, "abs")


def read_entry_dialog(app, main, contacts):
    add = first(main, Atspi.Role.PUSH_BUTTON, "Добавить контакт")
    if add is None:
        print("FAIL: no button 'Добавить контакт' to open the entry dialog", flush=True)
        sys.exit(1)
    press_opening_modal(add)
    dialog = wait_for(lambda: window(app, "Добавить новую запись"), "entry dialog 'Добавить новую запись'")
    check(dialog.get_role() == Atspi.Role.DIALOG, "entry dialog reads as a dialog")

    fields = [o for o in walk(dialog) if o.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY)]
    names = sorted(f.get_name() for f in fields)
    check(names == sorted(["Ник контакта:", "UIN:", "Пароль:", "Доплнительно:"]), "entry fields read %r" % names)
    for f in fields:
        check(labelled_by(f) == [f.get_name()], "field %r is labelled by its label, got %r" % (f.get_name(),
                                                                                              labelled_by(f)))
    focused = [f.get_name() for f in fields if f.get_state_set().contains(Atspi.StateType.FOCUSED)]
    check(focused == ["Ник контакта:"], "the nickname field has the focus, got %r" % focused)
    numbers = [f.get_description() for f in fields if f.get_name() in ("UIN:", "Пароль:")]
    check(numbers == ["Только цифры"] * 2, "the number fields say they take digits only, got %r" % numbers)
    bad = focusable_without_name(dialog)
    check(not bad, "entry dialog: focusable controls without a name: %r" % bad)

    if names != sorted(["Ник контакта:", "UIN:", "Пароль:", "Доплнительно:"]):
        finish()  # the fields cannot be told apart to fill them in

    # Filled in and confirmed through the bus, as a screen reader's user can.
    values = {"Ник контакта:": "Анна", "UIN:": "12345", "Пароль:": "678", "Доплнительно:": "дом"}
    for f in fields:
        Atspi.EditableText.set_text_contents(f, values[f.get_name()])
    ok = first(dialog, Atspi.Role.PUSH_BUTTON, "ОК")
    check(ok is not None and press(ok), "the dialog's 'ОК' has a press action")
    wait_for(lambda: None if window(app, "Добавить новую запись") else True, "closing of the entry dialog")

    def first_row():
        if Atspi.Table.get_n_rows(contacts) < 1:
            return None
        return [Atspi.Table.get_accessible_at(contacts, 0, c).get_name()
                for c in range(Atspi.Table.get_n_columns(contacts))]

    row = wait_for(first_row, "row in the main list")
    check(row == ["Анна", "12345", "678", "дом"], "the new contact reads %r" % row)


def menu_item(main, name):
    # An item that shows its command's shortcut reads it after a tab.
    for o in walk(first(main, Atspi.Role.MENU_BAR)):
        if o.get_role() == Atspi.Role.MENU_ITEM and o.get_name().split("\t")[0] == name:
            return o
    print("FAIL: no menu item %r" % name, flush=True)
    sys.exit(1)


def read_about_box(app, main):
    press_opening_modal(menu_item(main, "О программе"))
    box = wait_for(lambda: window(app, "О программе"), "About box 'О программе'")
    links = [o for o in walk(box) if o.get_role() == Atspi.Role.LINK]
    check(len(links) == 1 and "@" in links[0].get_name(), "the About box has one link, the e-mail address")
    if links:
        names = [Atspi.Action.get_action_name(links[0], i) for i in range(Atspi.Action.get_n_actions(links[0]))]
        check("Press" in names, "the e-mail link can be pressed, has %r" % names)
    web = [o for o in walk(box) if o.get_role() == Atspi.Role.LABEL and o.get_description() == o.get_name()
           and "." in o.get_name() and "@" not in o.get_name()]
    check(len(web) == 1, "the web address reads as text with its hint")
    bad = focusable_without_name(box)
    check(not bad, "About box: focusable controls without a name: %r" % bad)
    close = first(box, Atspi.Role.PUSH_BUTTON, "Закрыть")
    check(close is not None and press(close), "the About box closes by its button")
    wait_for(lambda: None if window(app, "О программе") else True, "closing of the About box")


def read_transparency_dialog(app, main):
    check(press(menu_item(main, "Прозрачность...")), "the transparency item can be pressed")
    dialog = wait_for(lambda: window(app, "Настройка прозрачности"), "dialog 'Настройка прозрачности'")
    slider = first(dialog, Atspi.Role.SLIDER)
    check(slider is not None and slider.get_name() == "Прозрачность", "the slider is named 'Прозрачность'")
    if slider is not None:
        values = (Atspi.Value.get_minimum_value(slider), Atspi.Value.get_maximum_value(slider),
                  Atspi.Value.get_current_value(slider))
        check(values == (10, 255, 255), "the slider reads from 10 to 255 at 255, got %r" % (values,))
    bad = focusable_without_name(dialog)
    check(not bad, "transparency dialog: focusable controls without a name: %r" % bad)
    ok = first(dialog, Atspi.Role.PUSH_BUTTON, "OK")
    check(ok is not None and press(ok), "the transparency dialog closes by 'OK'")


def read_index_and_search_windows(app, main):
    check(press(menu_item(main, "Индексный файл")), "the index window's item can be pressed")
    index = wait_for(lambda: window(app, "Индексный файл"), "window 'Индексный файл'")
    check(index.get_role() == Atspi.Role.FRAME, "the index window reads as a window of its own, not %s"
          % index.get_role_name())
    named(index, (Atspi.Role.TREE, Atspi.Role.TABLE, Atspi.Role.TREE_TABLE), "Записи индексного файла",
          "the index list")
    hide = first(index, Atspi.Role.PUSH_BUTTON, "Спрятать")
    check(hide is not None and press(hide), "the index window hides by 'Спрятать'")

    search_button = first(main, Atspi.Role.PUSH_BUTTON, "Найти")
    check(press(search_button), "the search button can be pressed")
    search = wait_for(lambda: window(app, "Поиск контакта"), "window 'Поиск контакта'")
    named(search, (Atspi.Role.TEXT, Atspi.Role.ENTRY), "Запрос:", "the query field")
    named(search, (Atspi.Role.TREE, Atspi.Role.TABLE, Atspi.Role.TREE_TABLE), "Результат", "the results list")
    bad = focusable_without_name(search)
    check(not bad, "search window: focusable controls without a name: %r" % bad)


def main():
    app = wait_for(application, "application %r on the accessibility bus" % APP_NAME)
    main_window, contacts = read_main_window(app)
    hear_hint(main_window)
    if "Table" in contacts.get_interfaces():
        read_entry_dialog(app, main_window, contacts)
    read_about_box(app, main_window)
    read_transparency_dialog(app, main_window)
    read_index_and_search_windows(app, main_window)
    finish()


if __name__ == "__main__":
    main()
