# A native Wayland GTK window with one text entry, the target application of the Wayland tests.
# It reports on its standard output: READY once shown, FOCUS when it has the keyboard, and
# TEXT <entry text> after every change.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


window = Gtk.Window(title="orvak-wayland-target")
window.set_default_size(400, 80)
entry = Gtk.Entry()
window.add(entry)
entry.connect("changed", lambda _e: say("TEXT " + entry.get_text()))
window.connect("focus-in-event", lambda _w, _e: say("FOCUS"))
window.connect("map-event", lambda _w, _e: say("READY"))
window.connect("destroy", Gtk.main_quit)
window.show_all()
entry.grab_focus()
Gtk.main()
