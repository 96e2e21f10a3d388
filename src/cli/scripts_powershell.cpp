// The PowerShell completion script, without descriptions. The request is
// made with an argument array (never a command string given to
// Invoke-Expression), so nothing typed on the line is ever evaluated.

#include "cli/scripts.hpp"

namespace kesu::cli {

// Returns the text of a PowerShell script with @PROG@ still to be replaced. Its script block finds
// the executable, collects the words that end before the cursor, adds the word being completed and
// passes them all as separate arguments. The last output line must be a directive, or nothing is
// returned. Values then become completion results, while bit 8 or an answer without values leaves
// file names to PowerShell, unless bit 4 is set.
std::string_view PowerShellScript() {
  // The @( ) around the collected words matters: with a single word the result would be a plain
  // string, and += would glue "add" and "de" into "addde". The case of one output line returns
  // before the loop because the range 0..-1 would pick the directive line itself as a value. A
  // quote inside a quoted value is doubled, so it's is inserted as 'it''s'.
  return R"SCRIPT(# powershell completion for @PROG@
#
# The program itself says what to offer: `@PROG@ __completeNoDesc <words...> <word>`
# prints one candidate per line, then ":<directive>"; bit 4 of the directive
# turns off the fall-back to file names; with bit 8 the lines are file
# extensions, and PowerShell's own file names are offered.

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The program from PATH, not an alias or function of the same name.
    $Program = Get-Command -Name '@PROG@' -CommandType Application -ErrorAction SilentlyContinue |
        Select-Object -First 1
    if (-not $Program) { return }

    # The words before the cursor without the program name, quoting removed,
    # then the word being completed.
    $Request = @($CommandAst.CommandElements |
        Where-Object { $_.Extent.EndOffset -lt $CursorPosition } |
        Select-Object -Skip 1 |
        ForEach-Object {
            if ($_ -is [System.Management.Automation.Language.StringConstantExpressionAst]) { $_.Value }
            else { $_.Extent.Text }
        })
    $Request += $WordToComplete.TrimStart([char[]]"'""")

    # Before PowerShell 7.3 an empty argument is dropped on its way to a
    # program; a pair of double quotes reaches it as an empty word.
    $Version = $PSVersionTable.PSVersion
    if ($Version.Major -lt 7 -or ($Version.Major -eq 7 -and $Version.Minor -lt 3) -or
        $PSNativeCommandArgumentPassing -eq 'Legacy') {
        $Request = @($Request | ForEach-Object { if ($_ -eq '') { '""' } else { $_ } })
    }

    $Out = @(& $Program __completeNoDesc @Request 2>$null)
    if ($Out.Count -eq 0 -or -not ($Out[-1] -match '^:(\d+)$')) { return }
    $Directive = [int]$Matches[1]
    if ($Out.Count -eq 1 -or ($Directive -band 8)) {
        # An empty answer keeps PowerShell from offering file names.
        if ($Directive -band 4) { '' }
        return
    }
    foreach ($Value in $Out[0..($Out.Count - 2)]) {
        # A value with blanks or special characters goes in single-quoted.
        $Text = $Value
        if ($Value -match '[\s''"`$(){}\[\];,|&@#<>]') { $Text = "'" + ($Value -replace "'", "''") + "'" }
        [System.Management.Automation.CompletionResult]::new($Text, $Value, 'ParameterValue', $Value)
    }
}
)SCRIPT";
}

}  // namespace kesu::cli
