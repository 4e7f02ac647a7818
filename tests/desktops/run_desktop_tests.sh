#!/usr/bin/env bash
# run_desktop_tests.sh DESKTOP TESTS ROWS [SHOTS]: starts a private session of DESKTOP (gnome, kde, x11),
# runs the desktop tools' tests (the program TESTS) inside it, and leaves the README table rows
# the tests saw in ROWS (the file is removed first, so a skipped run leaves none), and their
# screenshots in the folder SHOTS when given.
#
# Exit status: the tests' own; 3 (the test runner's "skipped") when the desktop is not
# installed here, with the reason on stderr.
set -euo pipefail
(($# >= 3)) || { echo "usage: run_desktop_tests.sh DESKTOP TESTS ROWS [SHOTS]" >&2; exit 2; }
desktop=$1 tests=$2 rows=$3 shots=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -f "$rows"
[[ -z "$shots" ]] || mkdir -p "$shots"

case $desktop in
  gnome)
    harness=("$here/desktop_session.sh" --desktop gnome)
    keys=gnome-harness-keys
    ;;
  x11)
    harness=("$here/desktop_session.sh" --desktop x11)
    keys=""
    ;;
  kde)
    harness=("$here/desktop_session.sh" --desktop kde)
    keys=""  # no input helper in the KDE session: the tests that need input skip there
    ;;
  *) echo "run_desktop_tests.sh: unknown desktop $desktop" >&2; exit 2 ;;
esac

# Inside the session: what every desktop's tests need, then the tests.
inside=$(mktemp /tmp/zulmo-desktop.XXXXXX)
trap 'rm -f "$inside"' EXIT
cat >"$inside" <<'INSIDE'
#!/usr/bin/env bash
set -euo pipefail
# No key repeat: on a busy machine a held key would type twice.
gsettings set org.gnome.desktop.peripherals.keyboard repeat false 2>/dev/null || true
if [[ $ZULMO_DESKTOP == gnome ]]; then
  # GNOME 43 starts in the overview; Escape shows the desktop, where new windows take the focus.
  "$ZULMO_DESKTOP_KEYS" Escape
fi
exec "$@"
INSIDE
chmod +x "$inside"

export ZULMO_DESKTOP=$desktop ZULMO_DESKTOP_ROWS=$rows ZULMO_DESKTOP_KEYS=$keys
export ZULMO_DESKTOP_SHOTS=$shots
# No GPU here: GTK 4 apps draw with cairo.
export GSK_RENDERER=cairo
set +e
# The session's start time, from here to the first command inside it.
"${harness[@]}" -- bash -c \
  'awk -v a="$0" -v b="$EPOCHREALTIME" "BEGIN { printf \"session started in %.1f s\\n\", b - a }" >&2
   exec "$@"' "$EPOCHREALTIME" "$inside" "$tests"
status=$?
set -e
if ((status == 3)); then
  echo "run_desktop_tests.sh: the $desktop session cannot run here (see above): skipped" >&2
fi
exit "$status"
