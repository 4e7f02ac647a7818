#!/usr/bin/env bash
# Writes the README's command list from `zulmo --help` (the help's paragraphs of usage lines), so
# the list cannot drift from the program. With --check nothing is written: exit 1, with the
# difference, when the README's list is not the help's (the test runs this).
#   usage: scripts/readme-verbs.sh [--check] ZULMO [README]
set -euo pipefail
check=0
if [[ ${1-} == --check ]]; then
  check=1
  shift
fi
zulmo=${1:?usage: readme-verbs.sh [--check] ZULMO [README]}
readme=${2:-$(dirname "$0")/../README.md}
begin='<!-- verbs: the block below is zulmo --help'"'"'s, written by scripts/readme-verbs.sh -->'
end='<!-- verbs: end -->'

help=$("$zulmo" --help)
# Paragraph mode: every paragraph with a "  zulmo ..." line, blank lines between them.
list=$(awk -v RS= '/(^|\n)  zulmo / { printf "%s%s\n", sep, $0; sep = "\n" }' <<<"$help")
[[ -n $list ]] || { echo "readme-verbs: no usage lines in $zulmo --help" >&2; exit 1; }
if ! grep -qxF "$begin" "$readme" || ! grep -qxF "$end" "$readme"; then
  echo "readme-verbs: $readme has no $begin ... $end block" >&2
  exit 1
fi

wanted=$(mktemp)
trap 'rm -f "$wanted"' EXIT
# Through the environment: awk -v would read backslashes as escapes.
BEGIN_LINE=$begin END_LINE=$end LIST=$list awk '
  $0 == ENVIRON["BEGIN_LINE"] { print; print "```"; print ENVIRON["LIST"]; print "```"; skip = 1; next }
  $0 == ENVIRON["END_LINE"] { skip = 0 }
  !skip { print }
' "$readme" >"$wanted"

if ((check)); then
  diff -u --label README.md --label "zulmo --help" "$readme" "$wanted" && exit 0
  echo "The README's command list differs from zulmo --help; run scripts/readme-verbs.sh $zulmo" >&2
  exit 1
fi
cat "$wanted" >"$readme"
