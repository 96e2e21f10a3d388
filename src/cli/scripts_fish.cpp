// The fish completion script, with descriptions: fish reads a candidate's
// "value<TAB>description" form as it is.

#include "cli/scripts.hpp"

namespace kesu::cli {

std::string_view FishScript() {
  return R"SCRIPT(# fish completion for @PROG@
#
# The program itself says what to offer: `@PROG@ __complete <words...> <word>`
# prints one candidate per line ("value<TAB>description"), then ":<directive>";
# bit 4 of the directive turns off the fall-back to file names.

function __@PROG@_complete
    # The words before the cursor without the program name, then the word
    # being completed: quoting removed, passed on even when empty.
    set -l words (commandline -opc)
    set -l current (string unescape -- (commandline -ct))
    set -l out (command @PROG@ __complete $words[2..-1] "$current" 2>/dev/null)
    or return
    string match -qr '^:[0-9]+$' -- $out[-1]
    or return
    set -l directive (string sub -s 2 -- $out[-1])
    set -e out[-1]
    if set -q out[1]
        printf '%s\n' $out
    else if test (math "bitand($directive, 4)") -eq 0
        # File names; for --name=value, after the '='.
        set -l flag (string match -r -- '^-[^=]*=' "$current")
        for path in (__fish_complete_path (string replace -r -- '^-[^=]*=' '' "$current"))
            printf '%s\n' "$flag$path"
        end
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@PROG@_complete)'
)SCRIPT";
}

}  // namespace kesu::cli
