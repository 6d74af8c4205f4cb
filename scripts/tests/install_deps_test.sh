#!/usr/bin/env bash
# What each set of scripts/install-deps would install: running needs no test, sanitizer,
# benchmark or browser package, and every wider set holds what the narrower ones need.
set -euo pipefail
deps="$(dirname "$0")/../install-deps"
fail=0
list() { "$deps" --list "$@" | sort; }
has() { grep -qx "$2" <<<"$1" || { echo "FAIL: '$3' lacks $2"; fail=1; }; }
lacks() { ! grep -qx "$2" <<<"$1" || { echo "FAIL: '$3' installs $2"; fail=1; }; }

run=$(list run)
[ "$run" = "$(list)" ] || { echo "FAIL: no set named is not the run set"; fail=1; }
for p in g++ cmake pkg-config libfreetype-dev libharfbuzz-dev libicu-dev libpng-dev libpango1.0-dev libsqlite3-dev; do
  has "$run" "$p" run
done
for p in chromium clang libclang-rt-14-dev valgrind libgtest-dev libbenchmark-dev python3 \
  fonts-noto-core fonts-noto-cjk; do
  lacks "$run" "$p" run
done
for set in test sanitize fuzz bench all; do
  wider=$(list "$set")
  for p in $run; do has "$wider" "$p" "$set"; done
done
test=$(list test)
for p in libgtest-dev chromium python3 fonts-noto-core fonts-noto-cjk; do has "$test" "$p" test; done
for p in clang valgrind libbenchmark-dev; do lacks "$test" "$p" test; done
for p in clang libclang-rt-14-dev libgtest-dev; do has "$(list sanitize)" "$p" sanitize; done
for p in clang libclang-rt-14-dev fonts-noto-core fonts-noto-cjk; do has "$(list fuzz)" "$p" fuzz; done
for p in libbenchmark-dev rapidjson-dev libsimdjson-dev valgrind; do has "$(list bench)" "$p" bench; done
if "$deps" --list nonsense >/dev/null 2>&1; then echo "FAIL: an unknown set was accepted"; fail=1; fi
exit $fail
