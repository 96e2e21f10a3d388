// The fish completion script, with descriptions: fish reads a candidate's
// "value<TAB>description" form as it is.

#include "cli/scripts.hpp"

namespace kesu::cli {

// Returns the text of a fish script with @PROG@ still to be replaced. Its function asks the
// program, checks and removes the directive line, then branches: bit 8 filters paths by extension,
// a list with values is printed as it is, and an empty one gives file names unless bit 4 is set.
// Earlier completions are erased first, so loading the script twice does not double them.
std::string_view FishScript() {
  // With json and yml as lines the pattern becomes /$|\.(json|yml)$, so folders pass as well.
  // "$flag$path" has to stay quoted: without a flag that list is empty, and unquoted the pair
  // would expand to nothing.
  return R"SCRIPT(# fish completion for @PROG@
#
# The program itself says what to offer: `@PROG@ __complete <words...> <word>`
# prints one candidate per line ("value<TAB>description"), then ":<directive>".
# Directive bits: 2 no space after the value, 4 no fall-back to file names,
# 8 the lines are file extensions: file names with those, and folders.
# fish itself adds no space after a value ending in ':' or '/'.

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
    if test (math "bitand($directive, 8)") -ne 0
        # Files with the extensions given, and folders; for --name=value, after the '='.
        set -l flag (string match -r -- '^-[^=]*=' "$current")
        set -l pattern '/$|\\.('(string join '|' -- (string escape --style=regex -- $out))')$'
        for path in (__fish_complete_path (string replace -r -- '^-[^=]*=' '' "$current"))
            string match -qr -- $pattern (string split -f1 \t -- $path)
            and printf '%s\n' "$flag$path"
        end
    else if set -q out[1]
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
