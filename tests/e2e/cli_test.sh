#!/bin/bash
# Runs Vantrel.exe under Wine and checks exit code and output from outside.
#   cli_test.sh VANTREL_EXE LAUNCH_EXE DATA_DIR CASE
# Console cases run under `script`, so that the Wine processes sit on a
# pseudo-terminal and get a real Windows console (Wine's conhost on the pty).
set -u
# Wine here would be on the real network unless we are in the test namespace.
"$(dirname "$0")/../../tools/require-netns" || exit 1
exe=$1 launch=$2 data=$3 case=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
usage=$data/usage.txt
failed=0

check() {  # check DESCRIPTION COMMAND...
    if ! "${@:2}"; then echo "FAILED: $1"; failed=1; fi
}
expect_rc() { check "exit code $2, expected $1" test "$1" = "$2"; }
expect_file() {  # expect_file NAME ACTUAL EXPECTED
    if ! cmp -s "$2" "$3"; then
        echo "FAILED: $1 differs"; echo "--- expected"; cat "$3"; echo "--- actual"; cat "$2"
        failed=1
    fi
}
expect_empty() { check "$1 is empty (has $(wc -c <"$2") bytes)" test ! -s "$2"; }

# Runs a command line under a pseudo-terminal; the terminal's text goes to
# $work/tty with escape sequences and carriage returns removed. Wide columns
# keep the longest usage line on one terminal line.
on_console() {
    # Wine's console renders on the terminal a moment after the program has
    # written, so the terminal is kept open a second longer (the program's
    # exit code is kept).
    local cmd="stty cols 300 rows 60; $*; rc=\$?; sleep 1; exit \$rc"
    script -qec "$cmd" "$work/raw" </dev/null >/dev/null
    local rc=$?
    sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b\][^\x07]*\x07//g' -e 's/\r//g' "$work/raw" \
        | sed -e '1{/^Script started/d}' -e '/^Script done/d' >"$work/tty"
    return $rc
}
not_any_text() { ! grep -q '[^[:space:]]' "$1"; }
expect_console_has() { check "console shows «$1»" grep -qF -- "$1" "$work/tty"; }

{ cat "$usage"; printf '\n'; } >"$work/usage_nl"

case $case in
help_to_file)
    wine "$exe" --help >"$work/out" 2>"$work/err"
    expect_rc 0 $?
    expect_file "standard output" "$work/out" "$work/usage_nl"
    expect_empty "standard error" "$work/err"
    ;;
bad_port_to_file)
    wine "$exe" -p x host >"$work/out" 2>"$work/err"
    expect_rc 2 $?
    { printf 'Σφάλμα: μη έγκυρη θύρα\n\n'; cat "$usage"; printf '\n'; } >"$work/expected"
    expect_file "standard error" "$work/err" "$work/expected"
    expect_empty "standard output" "$work/out"
    ;;
short_id_to_file)
    # Digits that are no ID end on the command line, before any connection.
    wine "$exe" connect 12345 >"$work/out" 2>"$work/err"
    expect_rc 2 $?
    { printf 'Σφάλμα: μη έγκυρο ID «12345»: ένα ID έχει 9 ψηφία, π.χ. kivra connect 123 456 789\n\n'
      cat "$usage"; printf '\n'; } >"$work/expected"
    expect_file "standard error" "$work/err" "$work/expected"
    expect_empty "standard output" "$work/out"
    ;;
service_word_to_file)
    # No console is attached, but a redirection is no console: the text
    # still reaches the file.
    wine "$exe" service-xyz >"$work/out" 2>"$work/err"
    expect_rc 2 $?
    { printf 'Σφάλμα: άγνωστη εντολή «service-xyz»\n\n'; cat "$usage"; printf '\n'; } >"$work/expected"
    expect_file "standard error" "$work/err" "$work/expected"
    ;;
lone_surrogate)
    wine "$launch" "$exe" connect "a@D800@b" >"$work/out" 2>"$work/err"
    expect_rc 2 $?
    check "standard error starts with the error prefix" grep -q '^Σφάλμα: ' "$work/err"
    check "standard error ends with the usage text" \
        bash -c "tail -c $(( $(wc -c <"$usage") + 1 )) '$work/err' | cmp -s - '$work/usage_nl'"
    ;;
console_help)
    # As from cmd.exe on Windows: a GUI program with no console and no
    # standard handles, which must attach to its parent's console.
    on_console wine "$launch" --detached "$exe" --help
    expect_rc 0 $?
    while IFS= read -r line; do
        [ -n "$line" ] && expect_console_has "$line"
    done <"$usage"
    ;;
console_error)
    on_console wine "$launch" --detached "$exe" -p x host
    expect_rc 2 $?
    expect_console_has "Σφάλμα: μη έγκυρη θύρα"
    expect_console_has "Χρήση:"
    ;;
console_service_word)
    on_console wine "$launch" --detached "$exe" service-xyz
    expect_rc 2 $?
    check "console shows nothing" not_any_text "$work/tty"
    ;;
inherited_console_help)
    # Started straight from the terminal Wine hands the GUI program the
    # console it made for the terminal.
    on_console wine "$exe" help
    expect_rc 0 $?
    expect_console_has "Vantrel 0.6 — απομακρυσμένη επιφάνεια εργασίας"
    expect_console_has "  KIVRA_CAPTURE=gdi    χωρίς DXGI (παλιός τρόπος λήψης οθόνης)"
    ;;
inherited_console_service_word)
    on_console wine "$exe" service-xyz
    expect_rc 2 $?
    check "console shows nothing" not_any_text "$work/tty"
    ;;
*)
    echo "unknown case $case"; exit 2 ;;
esac
if [ $failed != 0 ]; then
    echo "--- terminal (if any)"; cat "$work/tty" 2>/dev/null
    exit 1
fi
exit 0
