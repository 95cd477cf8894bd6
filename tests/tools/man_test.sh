#!/usr/bin/env bash
# The tools' man pages: free of mandoc's warnings, with every option each tool's --help
# names, and the same exit statuses as --help gives.
#
# usage: man_test.sh MAN_DIR TOOL_PATH...
set -euo pipefail
man_dir=$1
shift
status=0
fail() { echo "man_test: $*" >&2; status=1; }

for tool_path in "$@"; do
  tool=$(basename "$tool_path")
  page=$man_dir/$tool.1
  [ -f "$page" ] || { fail "no man page for $tool"; continue; }
  mandoc -Tlint -W warning "$page" >&2 || fail "$page: mandoc warns"
  help=$("$tool_path" --help)
  text=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -q -- "$option" <<<"$text" || fail "$tool: $option is in --help, not in the man page"
  done
  help_codes=$(sed -n '/^Exit status:/,$p' <<<"$help" | grep -o '^  [0-9][0-9]*' | tr -d ' ' | tr '\n' ' ')
  page_codes=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$text" | grep -o '^       [0-9][0-9]*' | tr -d ' ' | tr '\n' ' ')
  [ -n "$help_codes" ] && [ "$help_codes" = "$page_codes" ] ||
    fail "$tool: exit statuses differ: --help '$help_codes', man page '$page_codes'"
done
exit $status
