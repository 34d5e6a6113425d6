#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for a bounded time (RV_FUZZ_SECONDS, default 30).
# A finding stops the script with a non-zero exit and leaves the crashing input in build/fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${RV_FUZZ_SECONDS:-30}
cmake -S . -B build/fuzz -G Ninja -DRV_FUZZ=ON -DRV_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
      -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
targets=(http_response_fuzz coding_fuzz fuzz_mime_note fuzz_update_answer)
cmake --build build/fuzz -j "${RV_JOBS:-$(nproc)}" --target "${targets[@]}"
mkdir -p build/fuzz/findings
for target in "${targets[@]}"; do
    corpus=build/fuzz/corpus/$target
    mkdir -p "$corpus"
    echo "== fuzz: $target (${seconds} s)"
    build/fuzz/fuzz/$target "$corpus" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1024 \
        -artifact_prefix=build/fuzz/findings/ -print_final_stats=1
done
