#!/usr/bin/env bash
# Checks that every C and C++ source the project tracks follows .clang-format.
set -euo pipefail
cd "${1:-.}"
mapfile -t files < <(git ls-files '*.h' '*.cc' '*.c')
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files follow .clang-format"
