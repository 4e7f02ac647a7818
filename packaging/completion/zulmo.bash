# bash completion for zulmo. The verbs and their words are read from `zulmo --help` itself, so the
# completion cannot drift from the program: each usage line there ("  zulmo tool NAME on|off   ...")
# is a form whose literal words, a|b alternatives and [optional] parts are offered in turn.

# Prints one usage form a line, without "zulmo" and the description.
_zulmo_forms() {
  local line form
  while IFS= read -r line; do
    [[ $line == "  zulmo "* ]] || continue
    form=${line#  zulmo }
    # The description starts after a gap of two spaces, or at the help's column when the form
    # fills it.
    if [[ $form == *"  "* ]]; then
      form=${form%%  *}
    else
      form=${form:0:24}
    fi
    # "status | start | stop": three forms.
    form=${form// | /$'\n'}
    printf '%s\n' "$form"
  done < <("$1" --help 2>/dev/null)
}

# Does the typed word fit the form's token (a literal, a|b, or an upper-case placeholder)?
_zulmo_fits() {
  local word=$1 token=$2 choice
  [[ $token =~ ^[A-Z]+$ ]] && return 0
  local IFS='|'
  for choice in $token; do
    [[ $word == "$choice" ]] && return 0
  done
  return 1
}

# Offers what may follow the typed words in one form: its next token, and the ones after each
# optional token that may be left out.
_zulmo_next() {
  local typed=("${@:2}") tokens=() optional=() raw inside=0 i=0 j=0 t
  for raw in $1; do
    [[ $raw == "["* ]] && inside=1
    t=${raw#[}
    tokens+=("${t%]}")
    optional+=("$inside")
    [[ $raw == *"]" ]] && inside=0
  done
  while ((i < ${#typed[@]})); do
    ((j < ${#tokens[@]})) || return
    if _zulmo_fits "${typed[i]}" "${tokens[j]}"; then
      ((i++, j++))
    elif ((optional[j])); then
      ((j++))
    else
      return
    fi
  done
  while ((j < ${#tokens[@]})); do
    printf '%s\n' "${tokens[j]}"
    ((optional[j])) || return
    ((j++))
  done
}

_zulmo() {
  local cur=${COMP_WORDS[COMP_CWORD]} program=${COMP_WORDS[0]} form token choice
  local typed=("${COMP_WORDS[@]:1:COMP_CWORD-1}") words=()
  COMPREPLY=()
  # Read once a shell for each program path typed.
  if [[ ${_zulmo_program-} != "$program" ]]; then
    _zulmo_forms_of=$(_zulmo_forms "$program")
    _zulmo_program=$program
  fi
  while IFS= read -r form; do
    while IFS= read -r token; do
      case $token in
        DIR)
          mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -d -- "$cur")
          ;;
        NAME)
          # A tool's name comes from the running Zulmo; a setup text's from the apps it knows.
          if [[ ${typed[*]} == tool ]]; then
            mapfile -t -O "${#words[@]}" words < <("$program" tools 2>/dev/null | awk '{ print $2 }')
          elif [[ ${typed[*]} == "setup text" ]]; then
            words+=(claude chatgpt grok)
          fi
          ;;
        APP)
          words+=(claude-desktop claude-code gemini codex vscode cursor zed)
          ;;
        [A-Z]*) ;;
        *)
          local IFS='|'
          for choice in $token; do words+=("$choice"); done
          unset IFS
          ;;
      esac
    done < <(_zulmo_next "$form" "${typed[@]}")
  done <<<"$_zulmo_forms_of"
  mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -W "${words[*]}" -- "$cur" | sort -u)
}
complete -F _zulmo zulmo
