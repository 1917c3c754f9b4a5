#!/usr/bin/env bash
# Rewrites the includes of headers that moved under include/vlm/ to their new path.
#
#   tools/rewrite-includes.sh [--list FILE] [HEADER...]
#
# Each HEADER is an old path relative to the include root, e.g. "platform/RunLoop.h" (now at
# include/vlm/platform/RunLoop.h). Without HEADERs and without --list, the headers are those
# found under include/vlm/platform/ (every header that moved there). Every tracked C/C++ source,
# CMake file and Markdown file of the work tree is rewritten in place:
#   #include "platform/RunLoop.h"  ->  #include "vlm/platform/RunLoop.h"
#   #include <platform/RunLoop.h>  ->  #include <vlm/platform/RunLoop.h>
# Includes of headers not in the list are left alone; files without an old include are not
# touched. Running it twice changes nothing. Run from anywhere inside the work tree; re-run after
# merging branches that add old includes, then clang-format the files it names as changed (the
# new paths sort differently).
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"

headers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --list) shift; while IFS= read -r line; do [ -n "${line}" ] && headers+=("${line}"); done <"$1" ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) headers+=("$1") ;;
  esac
  shift
done
if [ ${#headers[@]} -eq 0 ]; then
  while IFS= read -r h; do headers+=("${h#include/vlm/}"); done \
    < <(git ls-files --cached --others --exclude-standard -- 'include/vlm/platform/*.h')
fi
[ ${#headers[@]} -gt 0 ] || { echo "rewrite-includes: no headers given" >&2; exit 2; }

# One sed program: each header's exact path, between quotes or angle brackets; and one grep
# pattern, so that only files holding an old include are rewritten (the others keep their times).
program=""
pattern=""
for h in "${headers[@]}"; do
  h="${h#include/vlm/}"
  h="${h#vlm/}"
  escaped=$(printf '%s' "${h}" | sed 's/[.[\*^$/]/\\&/g')
  program+="s/^\\([[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]\\)${escaped}\\([\">]\\)/\\1vlm\\/${escaped}\\2/;"
  pattern+="${pattern:+|}$(printf '%s' "${h}" | sed 's/[.[\*^$+?(){}|]/\\&/g')"
done

mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- \
    '*.h' '*.hpp' '*.cpp' '*.cc' '*.c' '*.in' '*.md' '*.txt' '*.cmake' \
  | xargs -0 -r grep -lZ -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<](${pattern})[\">]" -- || true)
[ ${#files[@]} -eq 0 ] || sed -i -e "${program}" "${files[@]}"
printf '%s\n' "${files[@]}"
echo "rewrite-includes: ${#files[@]} file(s) rewritten" >&2
