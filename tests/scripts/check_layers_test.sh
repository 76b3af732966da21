#!/usr/bin/env bash
# scripts/check-layers passes on the tree, and fails, naming the place, on
# copies of it with one include or one library link that runs upward.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree

fresh_copy() {
  rm -rf "$tree"
  mkdir -p "$tree/scripts"
  cp -r "$source_dir/src" "$source_dir/CMakeLists.txt" "$tree/"
  cp "$source_dir/scripts/check-layers" "$tree/scripts/"
}

check() { python3 "$tree/scripts/check-layers"; }

# Runs the check on the copy as it now is; it must fail and say `$1`.
expect_failure() {
  local output
  if output=$(check 2>&1); then
    echo "check-layers passed a tree that $2" >&2
    exit 1
  fi
  if ! grep -qF -- "$1" <<<"$output"; then
    echo "check-layers failed on a tree that $2, but did not say: $1" >&2
    echo "$output" >&2
    exit 1
  fi
}

fresh_copy
check

fresh_copy
echo '#include "document/document_info.hpp"' >>"$tree/src/base/common.cpp"
expect_failure 'src/base/common.cpp:' "has src/base include src/document"

fresh_copy
echo 'target_link_libraries(kiv_base PUBLIC kiv_document)' >>"$tree/CMakeLists.txt"
expect_failure 'kiv_base (src/base) links kiv_document (src/document)' "links kiv_base to kiv_document"

fresh_copy
sed -i 's/^kiv_library(kiv_front DIRS src\/kiv DEPS kiv_xel/& kiv_render/' "$tree/CMakeLists.txt"
grep -q 'kiv_front DIRS src/kiv DEPS kiv_xel kiv_render' "$tree/CMakeLists.txt"
expect_failure 'kiv_front (src/kiv) links kiv_render (src/render)' "lists kiv_render among kiv_front's DEPS"

fresh_copy
echo 'target_link_libraries(tailwind_runner PUBLIC kiv_xel)' >>"$tree/src/tailwind/CMakeLists.txt"
expect_failure 'src/tailwind/CMakeLists.txt:' "links tailwind_runner to kiv_xel"

echo "check-layers: every case as expected"
