#!/bin/sh
# Runs every fuzz target of a build folder: first its checked-in corpus
# (every input must pass), then new inputs for the given number of seconds.
# New interesting inputs go to a scratch folder, not into the corpus; an
# input that fails is kept under <build>/fuzz-artifacts/ and named in the
# output (add it to fuzz/corpus/<target>/ once the fault is fixed).
# Usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
set -u
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
out=$build/fuzz-artifacts
mkdir -p "$out/tmp"
# The targets' scratch folders stay inside the build folder, also after a crash.
export TMPDIR=$(cd "$out/tmp" && pwd)
targets=${*:-$(cd "$build/fuzz" && ls -- *_fuzz 2>/dev/null)}
[ -n "$targets" ] || { echo "fuzz: no targets in $build/fuzz" >&2; exit 1; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=""
summary=""
for t in $targets; do
    bin=$build/fuzz/$t
    corpus=$here/corpus/$t
    mkdir -p "$corpus"
    work=$(mktemp -d "$out/$t.XXXXXX")
    log=$out/$t.log
    # The corpus alone: each input once.
    if ! "$bin" -runs=0 -rss_limit_mb=2048 -timeout=20 "-artifact_prefix=$out/$t-" "$corpus" >"$log" 2>&1; then
        echo "fuzz: $t fails on its corpus, see $log" >&2
        failed="$failed $t"
        rm -rf "$work"
        continue
    fi
    if ! "$bin" -max_total_time="$seconds" ${FUZZ_SEED:+-seed=$FUZZ_SEED} -print_final_stats=1 -rss_limit_mb=2048 -timeout=20 \
            "-artifact_prefix=$out/$t-" "$work" "$corpus" >"$log" 2>&1; then
        echo "fuzz: $t found a fault, see $log and $out/$t-*" >&2
        failed="$failed $t"
    fi
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    summary="$summary$(printf '%-24s execs %10s  cov %6s  ft %6s' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}")
"
    rm -rf "$work"
done
printf '%s' "$summary"
if [ -n "$failed" ]; then
    echo "fuzz: failed:$failed" >&2
    exit 1
fi
echo "fuzz: $(echo $targets | wc -w) targets passed (${seconds}s each)"
