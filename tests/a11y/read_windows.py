#!/usr/bin/python3
# Reads the running program through the accessibility bus (AT-SPI), as a
# screen reader does: the main window's tool bar, list and status bar, then
# the entry dialog, opened by pressing the tool button through the bus,
# filled in and confirmed, and the new contact read back from the list.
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
    while time.monotonic() < end:
        found = find()
        if found is not None:
            return found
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
    check(first(main, Atspi.Role.MENU_BAR, "Главное меню") is not None, "menu bar 'Главное меню'")
    menus = [m.get_name() for m in children(first(main, Atspi.Role.MENU_BAR))]
    check(menus == ["Файл", "Правка", "Вид", "Помощь"], "menus read %r" % menus)

    toolbar = first(main, Atspi.Role.TOOL_BAR, "Панель инструментов")
    check(toolbar is not None, "tool bar 'Панель инструментов'")
    buttons = [b.get_name() for b in children(toolbar) if b.get_role() == Atspi.Role.PUSH_BUTTON and showing(b)]
    expected = ["Новая база контактов", "Открыть", "Найти", "Добавить контакт", "Удалить контакт",
                "Редактировать контакт"]
    check(buttons == expected, "tool buttons read %r" % buttons)
    search = first(toolbar, Atspi.Role.PUSH_BUTTON, "Найти")
    check(search is not None and search.get_description() == "Произвести поиск контакта в базе",
          "the search button's description is its long hint")

    contacts = first(main, Atspi.Role.TREE, "Контакты") or first(main, Atspi.Role.TABLE, "Контакты")
    check(contacts is not None, "main list named 'Контакты'")
    table = contacts is not None and "Table" in contacts.get_interfaces()
    check(table, "main list is a table")
    if table:
        headers = [Atspi.Table.get_column_description(contacts, c) for c in range(Atspi.Table.get_n_columns(contacts))]
        check(headers == ["Ник", "UIN", "Пароль", "Дополнительно"], "main list's columns read %r" % headers)

    status = first(main, Atspi.Role.STATUS_BAR, "Строка состояния")
    check(status is not None, "status bar 'Строка состояния'")
    labels = [o.get_name() for o in walk(status) if o.get_role() == Atspi.Role.LABEL and o.get_name()]
    check("Tervane Inc." in labels, "status bar reads the maker's panel, got %r" % labels)

    bad = focusable_without_name(main)
    check(not bad, "main window: focusable controls without a name: %r" % bad)
    return main, contacts


def read_entry_dialog(app, main, contacts):
    add = first(main, Atspi.Role.PUSH_BUTTON, "Добавить контакт")
    check(add is not None, "the add button is there")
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


def main():
    app = wait_for(application, "application %r on the accessibility bus" % APP_NAME)
    main_window, contacts = read_main_window(app)
    if contacts is not None and "Table" in contacts.get_interfaces():
        read_entry_dialog(app, main_window, contacts)
    print("%d passed, %d failed" % (checks - len(failures), len(failures)), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
