#!/usr/bin/env bash
# Builds the protocol fuzzer with clang into build/fuzz and runs it for a bounded time (30 s unless
# FUZZ_SECONDS says otherwise) from the committed seed corpus. Exits non-zero when the build fails
# or the fuzzer finds a crash, a hang or a leak; the failing input is left in build/fuzz.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/build/fuzz"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build"

# New inputs go to a scratch directory, so the committed corpus stays as it is.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$build/protocol-fuzz" -max_total_time="${FUZZ_SECONDS:-30}" -timeout=10 -rss_limit_mb=2048 \
  -max_len=4096 -dict="$here/protocol.dict" -artifact_prefix="$build/" -print_final_stats=1 \
  "$scratch" "$here/corpus"
