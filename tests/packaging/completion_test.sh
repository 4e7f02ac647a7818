#!/usr/bin/env bash
# The bash completion reads zulmo --help: checks what it offers after each typed prefix against the
# built zulmo, so a change to the help's layout that the completion cannot read shows here.
#   usage: completion_test.sh ZULMO COMPLETION_SCRIPT
set -uo pipefail
zulmo=$1
# shellcheck source=/dev/null
source "$2"
# Runs without a Zulmo or a key; nothing here may start one.
ZULMO_DATA_DIR=$(mktemp -d) ZULMO_CONFIG_DIR=$(mktemp -d) XDG_RUNTIME_DIR=$(mktemp -d)
export ZULMO_DATA_DIR ZULMO_CONFIG_DIR XDG_RUNTIME_DIR
trap 'rm -rf "$ZULMO_DATA_DIR" "$ZULMO_CONFIG_DIR" "$XDG_RUNTIME_DIR"' EXIT
cd "$(mktemp -d)" && mkdir -p folder/inner && touch file

failures=0
# expect "typed words" "current word" "what must be offered" ["what must not be offered"]
expect() {
  local typed=$1 cur=$2 want=$3 unwanted=${4:-}
  read -ra COMP_WORDS <<<"$typed"
  COMP_WORDS=("$zulmo" "${COMP_WORDS[@]}" "$cur")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _zulmo
  local got=" ${COMPREPLY[*]} " word
  for word in $want; do
    [[ $got == *" $word "* ]] || { echo "zulmo $typed $cur<Tab>: no $word in:$got"; ((failures++)); }
  done
  for word in $unwanted; do
    [[ $got != *" $word "* ]] || { echo "zulmo $typed $cur<Tab>: $word in:$got"; ((failures++)); }
  done
}

expect "" "" "--headless --port --check-for-updates --help --version settings audit stats status
  start stop pause resume undo tools tool key relay test-connection endpoint setup" "zulmo N"
expect "" "st" "stats status start stop" "stop| setup"
expect "audit" "" "verify list" "stats"
expect "audit list" "" "--limit" "verify"
expect "--headless" "" "--port" "settings"
expect "tool list_reminders" "" "on off"
expect "relay" "" "on off new-name"
expect "key" "" "--new"
expect "setup" "" "claude-desktop claude-code gemini codex vscode cursor zed text --update-all header"
expect "setup gemini" "" "--run --remove" "--folder"
expect "setup text" "" "claude chatgpt grok"
expect "setup claude-desktop" "" "--folder"
expect "setup claude-desktop --folder" "fol" "folder" "file"
expect "settings" "" "" "--port status"
expect "stats" "" "" "verify stats"
expect "pair" "" "--show"

# A program named on the command line is never run: completing in someone else's folder.
printf '#!/bin/sh\ntouch ran\necho "  zulmo evil-verb   x"\n' >evil && chmod +x evil
COMP_WORDS=(./evil "")
COMP_CWORD=1
_zulmo
[[ ! -e ran ]] || { echo "completing ./evil ran it"; ((failures++)); }
[[ " ${COMPREPLY[*]} " != *" evil-verb "* ]] || { echo "offered ./evil's words"; ((failures++)); }
exit $((failures > 0))
