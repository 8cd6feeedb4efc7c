#!/usr/bin/env bash
# Checks the C++ sources against .clang-format: lists each file whose layout
# differs and fails when there is one. Changes nothing unless asked to.
#   scripts/check-format.sh [--fix] [file ...]
# Without files it checks every tracked .h and .cc. --fix rewrites the files
# in place instead. CLANG_FORMAT=<program> picks the program (default
# clang-format-14, else clang-format; Debian package clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
if [ "${1:-}" = "--fix" ]; then
  fix=1
  shift
fi
format=${CLANG_FORMAT:-}
if [ -z "$format" ]; then
  format=clang-format
  command -v clang-format-14 >/dev/null && format=clang-format-14
fi
if ! command -v "$format" >/dev/null; then
  echo "check-format: $format not found (Debian package clang-format)" >&2
  exit 2
fi

files=("$@")
[ ${#files[@]} -gt 0 ] || mapfile -t files < <(git ls-files '*.h' '*.cc')

if [ $fix -eq 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$format" --style=file -i
  exit 0
fi
# One run over every file; each drift is reported as "file:line:col: error:".
mapfile -t differing < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 100 "$format" --style=file --dry-run 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: \(error\|warning\): code should be clang-formatted.*/\1/p' |
  sort -u)
printf '%s\n' "${differing[@]}" | sed '/^$/d'
differing=${#differing[@]}
if [ $differing -gt 0 ]; then
  echo "check-format: $differing of ${#files[@]} files differ from .clang-format" \
       "(scripts/check-format.sh --fix rewrites them)" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files follow .clang-format"
