// The bash completion script. Bash hands the function the line split into
// COMP_WORDS, but it also splits at '=' and ':' and keeps the quoting; the
// script joins touching pieces again and removes the quoting (without
// evaluating anything) before asking the program, then gives back each
// candidate minus the part readline does not replace (up to the word's last
// break character, or its opened quote), escaped for the line.

#include "cli/scripts.hpp"

namespace kesu::cli {

// The result views a string literal, so it stays valid for the whole run. Being a raw string, it
// passes backslashes and quotes to bash unchanged; the text must not contain the closing
// delimiter. WriteCompletionScript replaces each program mark, including those inside function
// names, so the name becomes part of shell identifiers. The last line of the program's answer must
// be a colon and digits, otherwise the function returns without candidates. An answer of just ":4"
// offers nothing and turns file names off as well; ":6" combines bits 2 and 4. Bit 8 is handled
// first and returns, so the other two bits are not consulted with it.
std::string_view BashScript() {
  // For "prog add --name=ab" with the cursor at the end, bash supplies the pieces prog, add,
  // --name, = and ab. The last three touch, so they become one word, and the program is asked with
  // "add" and "--name=ab". The '=' sits at index 6, which makes start 7 and keep "--name=". A
  // candidate "--name=abc" is therefore handed back as "abc", and one that does not begin with
  // keep is dropped. Joining starts at index 2, so the first argument is not glued to the
  // program's name. Text after the cursor is cut off before the program is asked.
  return R"SCRIPT(# bash completion for @PROG@                               -*- shell-script -*-
#
# The program itself says what to offer: `@PROG@ __complete <words...> <word>`
# prints one candidate per line ("value<TAB>description"), then ":<directive>".
# Directive bits: 2 no space after the value, 4 no fall-back to file names,
# 8 the lines are file extensions: file names with those, and folders.

# Removes the shell quoting of $1 into REPLY, without evaluating anything.
__@PROG@_dequote() {
    local in=$1 out= quote= c i
    for ((i = 0; i < ${#in}; i++)); do
        c=${in:i:1}
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=; else out+=$c; fi
        elif [[ $c == '\' ]] && ((i + 1 < ${#in})) && [[ -z $quote || ${in:i+1:1} == [\"\\\$\`] ]]; then
            out+=${in:i+1:1}
            ((++i))
        elif [[ $c == '"' ]]; then
            if [[ $quote ]]; then quote=; else quote='"'; fi
        elif [[ $c == "'" && -z $quote ]]; then
            quote="'"
        else
            out+=$c
        fi
    done
    REPLY=$out
}

__@PROG@_complete() {
    local line=${COMP_LINE:0:COMP_POINT} piece gap cur= pos=0 i n
    local -a words=() args=() lines=()
    # Bash splits words at '=' and ':' as well: pieces that touch in the line
    # are one word for the program. The current word ends at the cursor.
    for ((i = 0; i <= COMP_CWORD; i++)); do
        piece=${COMP_WORDS[i]}
        gap=${line:pos}
        gap=${gap%%[![:space:]]*}
        pos=$((pos + ${#gap}))
        if ((i == COMP_CWORD)); then
            n=$((COMP_POINT - pos))
            ((n < 0)) && n=0
            piece=${piece:0:n}
            cur=$piece
        fi
        if ((i > 1 && ${#gap} == 0)); then
            words[${#words[@]} - 1]+=$piece
        else
            words+=("$piece")
        fi
        pos=$((pos + ${#piece}))
    done
    ((${#words[@]} > 1)) || return
    for piece in "${words[@]:1}"; do
        __@PROG@_dequote "$piece"
        args+=("$REPLY")
    done
    # Readline replaces only the end of the word: what follows its last
    # break character (COMP_WORDBREAKS holds '=' and ':') outside quotes, or
    # an opened quote. The program's candidates are whole words: each is
    # given back without the part before that.
    local word=${words[${#words[@]} - 1]} breaks=${COMP_WORDBREAKS-$' \t\n"\'><=;|&(:'} quote= opened=0 start=0
    for ((i = 0; i < ${#word}; i++)); do
        piece=${word:i:1}
        if [[ $quote ]]; then
            if [[ $piece == "$quote" ]]; then
                quote=
            elif [[ $quote == '"' && $piece == '\' ]]; then
                ((++i))
            fi
        elif [[ $piece == '\' ]]; then
            ((++i))
        elif [[ $piece == [\"\'] ]]; then
            quote=$piece
            opened=$((i + 1))
        elif [[ $breaks == *"$piece"* ]]; then
            start=$((i + 1))
        fi
    done
    [[ $quote ]] && start=$opened
    cur=${word:start}
    __@PROG@_dequote "${word:0:start}"
    local keep=$REPLY

    local out directive candidate
    out=$(command @PROG@ __complete "${args[@]}" 2>/dev/null) || return
    mapfile -t lines <<<"$out"
    directive=${lines[${#lines[@]} - 1]}
    [[ $directive =~ ^:[0-9]+$ ]] || return
    unset 'lines[${#lines[@]}-1]'

    COMPREPLY=()
    if ((${directive#:} & 8)); then
        # Files with the extensions given, and folders; bash quotes them itself.
        __@PROG@_dequote "$cur"
        local partial=$REPLY ext
        for ext in "${lines[@]}"; do
            mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < <(compgen -f -X "!*.$ext" -- "$partial")
        done
        mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < <(compgen -d -- "$partial")
        compopt -o filenames 2>/dev/null
        compopt +o default 2>/dev/null
        return 0
    fi
    for candidate in "${lines[@]}"; do
        candidate=${candidate%%$'\t'*}
        [[ $candidate == "$keep"* ]] || continue
        candidate=${candidate:${#keep}}
        # Inside an opened quote the text goes in as it is; elsewhere it is
        # escaped (nothing left to add stays nothing).
        [[ $quote || -z $candidate ]] || printf -v candidate '%q' "$candidate"
        COMPREPLY+=("$candidate")
    done
    if ((${directive#:} & 4)); then
        compopt +o default 2>/dev/null
    fi
    if ((${directive#:} & 2)); then
        compopt -o nospace 2>/dev/null
    fi
    return 0
}

complete -o default -F __@PROG@_complete @PROG@
)SCRIPT";
}

}  // namespace kesu::cli
