# Shared set-up for scripts/run and scripts/test: install what is missing, then build.
# Sourced, not run. Quiet when everything is already there.

ORVAK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export ORVAK_ROOT

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Debian's own interpreter: another python3 may come first on PATH without python3-onnx.
export ORVAK_PYTHON=/usr/bin/python3

# apt-get as root, waiting up to 10 minutes for another package installation (a desktop's
# unattended upgrades in its first minutes, a second terminal) instead of failing at once; says
# so once. apt waits for the dpkg lock itself (DPkg::Lock::Timeout); the package lists' lock
# of `apt-get update` it does not wait for, so a refusal of either lock is tried again here.
apt_get() {
  local err rc started remaining said=
  err=$(mktemp)
  started=$(date +%s)
  remaining=0  # the first try tells whether anyone holds the locks
  while true; do
    if as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$remaining" "$@" 2>"$err"; then
      cat "$err" >&2
      rm -f "$err"
      return 0
    else
      rc=$?
    fi
    remaining=$((600 - ($(date +%s) - started)))
    if [ "$remaining" -le 0 ] || ! grep -qE 'Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock' "$err"; then
      cat "$err" >&2
      rm -f "$err"
      return "$rc"
    fi
    if [ -z "$said" ]; then
      echo "setup: another package installation is running; waiting for it to finish (up to 10 minutes)" >&2
      said=1
    fi
    sleep 2
  done
}

install_apt_packages() {
  local wanted missing=()
  wanted=$(cat "$ORVAK_ROOT"/scripts/deps/apt/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
  for pkg in $wanted; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${#missing[@]} apt packages: ${missing[*]}"
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# Each file in scripts/setup.d installs one thing that apt does not ship (npm packages, model
# files) into the ignored third_party/ folder. Each must be idempotent and quiet when done, and
# touch nothing another hook touches: they run at the same time (most of their time is spent
# waiting on the registry), and what each said is shown afterwards in the files' order.
run_setup_hooks() {
  local hook logs pids=() names=() i failed=0
  logs=$(mktemp -d)
  for hook in "$ORVAK_ROOT"/scripts/setup.d/*.sh; do
    [ -e "$hook" ] || continue
    names+=("$(basename "$hook")")
    bash "$hook" >"$logs/${#pids[@]}.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      cat "$logs/$i.log"
    else
      cat "$logs/$i.log" >&2
      echo "setup: ${names[$i]} failed" >&2
      failed=1
    fi
  done
  rm -rf "$logs"
  return $failed
}

# configure_tree <dir> <cmake options...>: a tree configured once; later builds keep it.
configure_tree() {
  local dir=$1; shift
  # Paths inside the checkout reach ccache relative to it, so a fresh clone elsewhere reuses
  # what an earlier build of the same sources compiled.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ORVAK_ROOT} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ORVAK_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  fi
}

# build <dir> <cmake options...>
build_tree() {
  local dir=$1; shift
  local jobs
  jobs=${ORVAK_JOBS:-$(nproc)}
  configure_tree "$dir" "$@"
  # Ninja itself rather than `cmake --build`: the same build (Ninja re-runs CMake when a list
  # changed), without starting a second program on every launch that has nothing to rebuild.
  (cd "$dir" && ninja -j "$jobs")
}

# Compiles every object file of our own code in a tree and links nothing: each warning the build
# type's optimiser finds there (warnings are errors with the tests on) shows, for a fraction of a
# whole build. Third-party sources built in the tree are left out: their warnings are not ours.
# What the objects need first (generated sources, the packed front end) is made too. It goes on
# past a failure, so that one run lists every file that does not compile.
compile_tree() {
  local dir=$1; shift
  local jobs
  jobs=${ORVAK_JOBS:-$(nproc)}
  configure_tree "$dir" "$@"
  (
    cd "$dir"
    ninja build.ninja >/dev/null  # re-runs CMake when a list changed, so the targets below are current
    ninja -t targets all | sed -n 's/^\(.*\.o\): .*/\1/p' | grep -v '^third_party/' | xargs ninja -k 0 -j "$jobs"
  )
}

# Node and npm: this machine image may carry its own build (which conflicts with Debian's npm
# package), so Debian's are installed only when no npm is on PATH at all.
install_node() {
  if ! command -v npm >/dev/null 2>&1; then
    echo "setup: installing nodejs and npm"
    apt_get install -y -qq --no-install-recommends nodejs npm >/dev/null
  fi
}

# What the set-up steps depend on: the package lists, the hooks, this file, the package
# database (installing or removing any package changes it) and which node and npm are on PATH.
setup_fingerprint() {
  {
    cat "$ORVAK_ROOT"/scripts/deps/apt/*.txt "$ORVAK_ROOT"/scripts/setup.d/*.sh "$ORVAK_ROOT/scripts/lib/setup.sh"
    stat -c '%Y %s' /var/lib/dpkg/status 2>/dev/null || true
    command -v node npm 2>/dev/null || true
  } | sha256sum | cut -d' ' -f1
}

# A stamp in third_party/ holds the fingerprint of the last complete set-up: with nothing
# changed since, the checks (a package query each, npm and the hooks) are skipped. The
# products the hooks leave outside third_party/ are checked too.
setup_all() {
  local stamp="$ORVAK_ROOT/third_party/.setup-done"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(setup_fingerprint)" ] \
     && [ -e "$ORVAK_ROOT/frontend/node_modules" ] && [ -d "$ORVAK_ROOT/frontend/public/fonts" ]; then
    return 0
  fi
  install_apt_packages
  install_node
  run_setup_hooks
  mkdir -p "$ORVAK_ROOT/third_party"
  setup_fingerprint > "$stamp"
}
