#!/usr/bin/env bash
# The locales the tests run the program under (a decimal comma in de_DE and fr_FR, a 24-hour
# clock in de_DE, a 12-hour one in en_US, Arabic and Japanese texts). Debian's `locales`
# package ships the data; each one is generated once, and nothing is done when all exist.
set -euo pipefail

wanted=(de_DE.UTF-8 en_US.UTF-8 fr_FR.UTF-8 ar_EG.UTF-8 ja_JP.UTF-8)

# `locale -a` lists "de_DE.utf8" for "de_DE.UTF-8".
have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/-//g')
missing=()
for name in "${wanted[@]}"; do
  short=$(printf '%s' "${name%%.*}.${name#*.}" | tr 'A-Z' 'a-z' | sed 's/-//g')
  grep -qx "$short" <<<"$have" || missing+=("$name")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

echo "setup: generating the locales ${missing[*]}"
if ! command -v locale-gen >/dev/null 2>&1; then
  echo "setup: locale-gen is missing (Debian's locales package)" >&2
  exit 1
fi
for name in "${missing[@]}"; do
  line="$name UTF-8"
  # Uncomment the line Debian ships in /etc/locale.gen, or add it.
  if grep -qE "^#? *${name//./\\.} UTF-8" /etc/locale.gen 2>/dev/null; then
    as_root sed -i -E "s/^# *(${name//./\\.} UTF-8)/\1/" /etc/locale.gen
  else
    echo "$line" | as_root tee -a /etc/locale.gen >/dev/null
  fi
done
as_root locale-gen >/dev/null
