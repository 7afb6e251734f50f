#!/usr/bin/env bash
# Sources the bash completion of tqlogctl and checks the replies it gives.
# The words are those bash hands a completion function: with "=" in
# COMP_WORDBREAKS (bash's default) "--color=al" arrives as "--color" "=" "al".
# tqlogctl itself is a function here that prints the tables of `tqlogctl
# list` and `tqlogctl modules` for one made-up process.
#
#   bash bash_completion_test.sh tools/bash-completion/tqlogctl
set -u
completion=${1:?usage: bash_completion_test.sh COMPLETION-FILE}
# shellcheck source=/dev/null
source "$completion" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch 'a file.log' other.log

tqlogctl() {
    case "$1" in
        list)
            printf '%s\n' \
                'PID      NAME                 USER       STARTED             SINK           MODULES' \
                '4711     myservice            alice      2026-12-26 02:08:41 ring 20.0 MiB  4' \
                '4712     $(touch${IFS}pwned)  mallory    2026-12-26 02:08:42 ring 20.0 MiB  2' ;;
        modules)
            [ "$2" = 4711 ] || [ "$2" = myservice ] || return 3
            printf '%s\n' \
                'ID   NAME       LEVEL  ENABLED  FILELINE  THREADID' \
                '0    Main       INFO   yes      no        no' \
                '1    Net        INFO   yes      no        yes' \
                '2    Data       INFO   yes      yes       no' \
                '3    Database   INFO   yes      no        no' \
                '4    `touch${IFS}x`       INFO   yes      no        no' \
                '5    *          INFO   yes      no        no' ;;
    esac
}

passed=0
failed=0
# A name as the command line must hold it to mean that name.
q() { printf '%q' "$1"; }
tick=$(q '`touch${IFS}x`')

# check WORDS... -- EXPECTED...: the replies for the words of a command line,
# the last word being the one completed.
check() {
    local -a words=() expected=()
    while [ "$1" != -- ]; do words+=("$1"); shift; done
    shift
    expected=("$@")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMPREPLY=()
    _tqlogctl
    local got expect
    got=$(printf '[%s]' "${COMPREPLY[@]}")
    expect=$(printf '[%s]' "${expected[@]}")
    if [ "$got" = "$expect" ]; then
        passed=$((passed + 1))
    else
        echo "FAIL: ${words[*]}<TAB>"
        echo "  expected $expect"
        echo "  got      $got"
        failed=$((failed + 1))
    fi
}

# Comma lists: the last name is completed, the names before it kept.
check tqlogctl tail 4711 --module Net,Data -- Net,Data Net,Database
check tqlogctl tail 4711 --module Net,Datab -- Net,Database
check tqlogctl tail 4711 --module Net, -- \
    'Net,Main' 'Net,Net' 'Net,Data' 'Net,Database' "Net,$tick" 'Net,\*'
check tqlogctl dump myservice --module Main,Net,D -- Main,Net,Data Main,Net,Database
check tqlogctl tail 4711 --module Ma -- Main
# --opt=value, as bash splits it at "=", and whole where "=" is no word break.
check tqlogctl tail 4711 --color = -- auto always never
check tqlogctl tail 4711 --color = al -- always
check tqlogctl tail 4711 --color=al -- --color=always
check tqlogctl tail 4711 --module = Net,Da -- Net,Data Net,Database
check tqlogctl tail 4711 --module=Net,Da -- --module=Net,Data --module=Net,Database
check tqlogctl dump 4711 --output = -- short iso json raw
check tqlogctl list --output = j -- json
check tqlogctl forward --all --facility = local1 -- local1
check tqlogctl forward --all --to relp+tls://h --tls-auth-mode = n -- name
check tqlogctl forward --all --st -- --state
check tqlogctl record 4711 f --st -- --state
check tqlogctl tail 4711 --level = w -- warn
# An option given as --opt=value earlier on is no positional word: the
# module is still the first one after the process.
check tqlogctl level --color = never 4711 D -- Data Database
check tqlogctl level 4711 --output=json Net '' -- trace debug info warn error fatal off
# A flag is no positional word either.
check tqlogctl level --all-instances myservice '' -- all Main Net Data Database "$tick" '\*'
check tqlogctl level --all- -- --all-instances
# Values that take no completion.
check tqlogctl tail 4711 --grep = er --
check tqlogctl forward --all --to = tcp --
# Commands, options, processes and files.
check tqlogctl re -- record
check tqlogctl tail 4711 --co -- --color
check tqlogctl modules my -- myservice
check tqlogctl enable 4711 '' -- all Main Net Data Database "$tick" '\*'
check tqlogctl dump 4711 a -- 'a file.log'
check tqlogctl dump 4711 my -- myservice
check tqlogctl tail 4711 my -- myservice
check tqlogctl tail --a -- --all --after-cursor
check tqlogctl tail 4711 -p = w -- warning
check tqlogctl tail 4711 --priority e -- emerg err
check tqlogctl dump 4711 --since y -- yesterday
check tqlogctl tail 4711 --after-cursor = --
check tqlogctl dump 4711 --re -- --reverse
check tqlogctl config show o -- other.log
# Names from other processes are text: nothing in them is run or expanded.
check tqlogctl tail '$' -- "$(q '$(touch${IFS}pwned)')"
if [ -e pwned ] || [ -e x ]; then
    echo "FAIL: completing a name ran a command in it"
    failed=$((failed + 1))
fi

echo "bash completion: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
