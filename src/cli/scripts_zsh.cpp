// The zsh completion script, with descriptions. It works both sourced
// (registering itself with compdef) and installed as `_<program>` in fpath
// (the file is then the function's body, hence the #compdef line).

#include "cli/scripts.hpp"

namespace kesu::cli {

// Returns the text of a zsh script with @PROG@ still to be replaced. Its function sends the words
// and the part before the cursor to the program, checks the directive line, and passes the rest to
// _describe or _files. A status of 1 tells zsh that nothing was added.
std::string_view ZshScript() {
  // A line holding a:b, a tab and text becomes a\:b:text, so _describe splits at the second colon.
  // compset moves --file= out of PREFIX, so that _files matches just what follows it. Extensions
  // json and yml give the glob *.(json|yml). On the first call through fpath the body has only
  // defined the function, so it must also call it, or the first completion would offer nothing.
  return R"SCRIPT(#compdef @PROG@
# zsh completion for @PROG@
#
# The program itself says what to offer: `@PROG@ __complete <words...> <word>`
# prints one candidate per line ("value<TAB>description"), then ":<directive>".
# Directive bits: 2 no space after the value, 4 no fall-back to file names,
# 8 the lines are file extensions: file names with those, and folders.

_@PROG@() {
    local out directive line value
    local -a lines matches
    # The words before the cursor without the program name, then the part of
    # the current word before the cursor, quoting removed.
    out=$(command @PROG@ __complete "${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    directive=${lines[-1]}
    [[ $directive == :<-> ]] || return 1
    if (( ${directive#:} & 8 )); then
        # For --name=value, the file name after the '='.
        [[ $PREFIX == -* ]] && compset -P '*='
        _files -g "*.(${(j:|:)${(@)lines[1,-2]}})"
        return
    fi
    local -a nospace
    (( ${directive#:} & 2 )) && nospace=(-S '')
    for line in "${(@)lines[1,-2]}"; do
        # _describe reads "value:description"; a colon in the value is escaped.
        value=${${line%%$'\t'*}//:/\\:}
        if [[ $line == *$'\t'?* ]]; then
            matches+=("$value:${line#*$'\t'}")
        else
            matches+=("$value")
        fi
    done
    if (( ${#matches} )); then
        _describe -t @PROG@ 'completions' matches "${nospace[@]}"
    elif (( ! (${directive#:} & 4) )); then
        # File names; for --name=value, after the '='.
        [[ $PREFIX == -* ]] && compset -P '*='
        _files
    else
        return 1
    fi
}

# Loaded from fpath, this file is the body of _@PROG@; sourced, it registers it.
if [[ $funcstack[1] == _@PROG@ ]]; then
    _@PROG@ "$@"
else
    compdef _@PROG@ @PROG@
fi
)SCRIPT";
}

}  // namespace kesu::cli
