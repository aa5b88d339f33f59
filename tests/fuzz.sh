# Sourced by the run-fuzz scripts: the compiler, and the build of a libFuzzer target that
# tells a missing compiler or runtime (skipped: exit 77) from an error in the code.
# Debian's unversioned clang is 14 on Debian 12 and 19 on Debian 13.

# Sets cxx: $FUZZ_CXX, else clang++.
fuzz_compiler() {
  cxx=${FUZZ_CXX:-clang++}
  if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "$cxx not found (Debian package clang): fuzzing skipped"
    exit 77
  fi
}

# fuzz_build OUT COMPILER-ARGUMENTS...: builds OUT with libFuzzer and the sanitizers; the
# compiler's messages go to build.log beside OUT.
fuzz_build() {
  out=$1
  shift
  if ! "$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
      "$@" -o "$out" 2>"$(dirname "$out")/build.log"; then
    if grep -q 'clang_rt.fuzzer\|clang_rt.asan' "$(dirname "$out")/build.log"; then
      echo "libFuzzer runtime missing (Debian package libclang-rt-dev): fuzzing skipped"
      exit 77
    fi
    cat "$(dirname "$out")/build.log" >&2
    exit 1
  fi
}
