#!/usr/bin/env bash
# scripts/compare-build refuses a malformed command line, naming what is
# wrong, before it asks git or builds anything: git and cmake here only fail.
set -uo pipefail
script=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
for tool in git cmake; do
  printf '#!/bin/sh\necho "%s must not run" >&2\nexit 99\n' "$tool" >"$fake/$tool"
  chmod +x "$fake/$tool"
done

failed=0
# status|expected text|arguments
while IFS='|' read -r want text args; do
  # shellcheck disable=SC2086
  out=$(PATH="$fake:$PATH" "$script" $args 2>&1)
  got=$?
  if [ "$got" != "$want" ] || [[ "$out" != *"$text"* ]]; then
    echo "FAIL: compare-build $args: status $got (want $want), output: $out"
    failed=1
  fi
done <<'CASES'
2|unknown option '--bogus'|--bogus
2|unknown case 'mtu'|--case mtu
2|unknown case 'huge'|--case small,huge
2|--runs takes a whole number of at least 1, not '0'|--runs 0
2|-j takes a whole number of at least 1, not 'x'|-j x
2|usage: scripts/compare-build|--runs
2|one revision only, not 'a' and 'b'|a b
0|usage: scripts/compare-build|--help
CASES
exit $failed
