#!/usr/bin/python3
"""atspi_tree.py PID: the accessibility tree of the program whose process is PID, as a
screen reader reads it through AT-SPI on the session bus given by the environment.

The first line is "toolkit<TAB>NAME<TAB>VERSION"; then one line per object, depth first:
depth<TAB>role<TAB>name<TAB>states<TAB>text, where states lists the states a user hears
about (focused, invalid entry) and text is what the object's text holds (line breaks
turned into spaces). Exits 1 when no application of that process is on the bus."""

import sys

import pyatspi

HEARD_STATES = (pyatspi.STATE_FOCUSED, pyatspi.STATE_INVALID_ENTRY)
MAX_DEPTH = 60


def text_of(accessible):
    try:
        text = accessible.queryText()
    except NotImplementedError:
        return ""
    return text.getText(0, text.characterCount).replace("\n", " ")


def walk(accessible, depth, out):
    if accessible is None or depth > MAX_DEPTH:
        return
    states = accessible.getState()
    heard = ",".join(pyatspi.stateToString(s) for s in HEARD_STATES if states.contains(s))
    # The page's objects hold the replacement character where a child sits in their text.
    text = text_of(accessible).replace("\ufffc", "").strip()
    out.append("\t".join([str(depth), accessible.getRoleName(), accessible.name or "", heard, text]))
    for i in range(accessible.childCount):
        walk(accessible.getChildAtIndex(i), depth + 1, out)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.get_process_id() != pid:
            continue
        out = ["\t".join(["toolkit", app.get_toolkit_name() or "", app.get_toolkit_version() or ""])]
        walk(app, 0, out)
        print("\n".join(out))
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
