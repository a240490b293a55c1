# Test services in a private runtime folder: PulseAudio with a null sink "spk" (the speaker;
# its monitor is "system audio"), Xvfb and a session D-Bus. Sourced by scripts/test.
# Tests that need a microphone load a pipe source of their own (see tests/support).
# Everything started here, the tests included, gets a private HOME and XDG folders inside the
# services' folder, so a run leaves nothing in the user's HOME (GTK, dconf, PulseAudio and
# library caches write there); services_stop removes them with the rest.

services_start() {
  ORVAK_SVC_DIR=$(mktemp -d /tmp/orvak-services.XXXXXX)
  chmod 700 "$ORVAK_SVC_DIR"
  export ORVAK_SVC_DIR
  export HOME="$ORVAK_SVC_DIR/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$ORVAK_SVC_DIR/runtime"
  # Temporary folders too: a web view's storage process can still write into a test's data
  # folder after the test removed it, and that must go when the run ends. Not inside the
  # private folder: a test lets another user's process reach a socket below it.
  TMPDIR=$(mktemp -d /tmp/orvak-tmp.XXXXXX)
  chmod 755 "$TMPDIR"
  export TMPDIR
  echo "$TMPDIR" >"$ORVAK_SVC_DIR/tmpdir"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"

  # The bus first: the audio server takes its name on the session bus it finds, and a second set
  # of services (a seat, the front end's) would find the first set's bus taken.
  # Its socket in the private folder, which services_stop removes: by default it is a file in
  # /tmp that outlives the bus.
  dbus-daemon --session --fork --nopidfile --address="unix:dir=$ORVAK_SVC_DIR" --print-address=3 --print-pid=4 \
    3>"$ORVAK_SVC_DIR/dbus.addr" 4>"$ORVAK_SVC_DIR/dbus.pid"
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$ORVAK_SVC_DIR/dbus.addr")

  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$ORVAK_SVC_DIR/pulse.sock" \
    -L "module-null-sink sink_name=spk" \
    -L "module-always-sink" >"$ORVAK_SVC_DIR/pa.log" 2>&1 &
  echo $! >"$ORVAK_SVC_DIR/pa.pid"
  export PULSE_SERVER="unix:$ORVAK_SVC_DIR/pulse.sock"
  local i
  for i in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || { echo "services: PulseAudio did not start" >&2; cat "$ORVAK_SVC_DIR/pa.log" >&2; return 1; }
  pactl set-default-sink spk

  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$ORVAK_SVC_DIR/display" \
    >"$ORVAK_SVC_DIR/xvfb.log" 2>&1 &
  echo $! >"$ORVAK_SVC_DIR/xvfb.pid"
  for i in $(seq 1 100); do
    [ -s "$ORVAK_SVC_DIR/display" ] && break
    sleep 0.1
  done
  [ -s "$ORVAK_SVC_DIR/display" ] || { echo "services: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$ORVAK_SVC_DIR/display")"
  # The services make an X11 session, also when the run starts inside a Wayland desktop (the
  # Wayland tests start compositors of their own).
  export XDG_SESSION_TYPE=x11
  unset WAYLAND_DISPLAY
}

services_stop() {
  [ -n "${ORVAK_SVC_DIR:-}" ] || return 0
  local f
  for f in pa xvfb dbus; do
    [ -s "$ORVAK_SVC_DIR/$f.pid" ] && kill "$(head -n1 "$ORVAK_SVC_DIR/$f.pid")" 2>/dev/null
  done
  sleep 0.2
  [ -s "$ORVAK_SVC_DIR/tmpdir" ] && rm -rf "$(head -n1 "$ORVAK_SVC_DIR/tmpdir")"
  rm -rf "$ORVAK_SVC_DIR"
}

# Seats: the window tests (those that take the x11_input resource) run on one of several X
# displays at once, each a whole set of the services above, so that no two of them share a
# display's focus and keys, an audio server or a bus. The first seat is the services of this
# shell; services_start_seats starts the others, each in a folder of its own, writes the
# environment of each to $ORVAK_SVC_DIR/seats/<id>.env (read by every test program, see
# tests/support/test_seat.cpp) and the list of them to the resource file that ctest is given
# ($ORVAK_SVC_DIR/seats.json). Its argument is the number of seats in all.
services_start_seats() {
  local count=$1 n ids='{"id":"seat0","slots":1}'
  export ORVAK_SEATS_DIR="$ORVAK_SVC_DIR/seats"
  mkdir -p "$ORVAK_SEATS_DIR"
  for ((n = 1; n < count; n++)); do
    (
      services_start >/dev/null || { services_stop; exit 1; }
      for v in ORVAK_SVC_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR TMPDIR \
               PULSE_SERVER DISPLAY DBUS_SESSION_BUS_ADDRESS; do
        printf '%s=%s\n' "$v" "${!v}"
      done >"$ORVAK_SEATS_DIR/seat$n.env"
    ) || { echo "services: seat $n did not start" >&2; return 1; }
    ids+=",{\"id\":\"seat$n\",\"slots\":1}"
  done
  printf '{"version":{"major":1,"minor":0},"local":[{"x11_input":[%s]}]}\n' "$ids" >"$ORVAK_SVC_DIR/seats.json"
}

# Stops the seats services_start_seats started (services_stop stops the first).
services_stop_seats() {
  [ -n "${ORVAK_SEATS_DIR:-}" ] || return 0
  local f
  for f in "$ORVAK_SEATS_DIR"/*.env; do
    [ -f "$f" ] || continue
    (ORVAK_SVC_DIR=$(sed -n 's/^ORVAK_SVC_DIR=//p' "$f"); services_stop)
  done
}

# The sanitizer and WebKit settings every test process runs with.
test_environment() {
  # Without strict_string_checks: with it, each string call checks the whole rest of the string,
  # which made GTK's style sheet parsing quadratic (about a second of every desktop start's
  # CPU); the bytes a call reads are checked all the same.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
  export LSAN_OPTIONS="suppressions=$ORVAK_ROOT/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  # No accessibility bridge: no test reads it, and each desktop start otherwise had the session
  # bus start an accessibility bus and registry for it, which outlived the run.
  export NO_AT_BRIDGE=1
  # WebKit under Xvfb as root: no GPU compositing.
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
}
