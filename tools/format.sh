#!/bin/sh
# The C and C++ sources in the style of the checked-in .clang-format:
#
#   tools/format.sh            rewrites the files in place
#   tools/format.sh --check    lists the files that are not formatted; exit 1
#                              when there is one
#
# The files are those of git below the source folders, the new ones not yet
# added included; build folders and anything .gitignore names are not.
# Other versions of clang-format than the one of tools/install-deps.sh break
# lines differently, so the check says which one it ran.
set -eu
cd "$(dirname "$0")/.."

DIRS="lib ha ccc updater status tools tests fuzz bench"
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}

mode=fix
case "${1:-}" in
    "") ;;
    --check) mode=check ;;
    *) echo "format: unknown option '$1' (only --check)" >&2; exit 2 ;;
esac

if ! command -v "$CLANG_FORMAT" >/dev/null 2>&1; then
    echo "format: $CLANG_FORMAT is not installed (sh tools/install-deps.sh check)" >&2
    exit 2
fi

# shellcheck disable=SC2086
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    list=$(git ls-files --cached --others --exclude-standard -- $DIRS)
else
    list=$(find $DIRS -type f)
fi
list=$(printf '%s\n' "$list" | grep -E '\.(c|cc|cpp|h|hpp)$' || true)
[ -n "$list" ] || { echo "format: no C or C++ file found below $DIRS" >&2; exit 2; }

bad=""
n=0
while IFS= read -r f; do
    [ -f "$f" ] || continue    # deleted in the work tree, not yet in git
    if [ "$mode" = fix ]; then
        "$CLANG_FORMAT" -i --style=file "$f"
    elif ! "$CLANG_FORMAT" --dry-run -Werror --style=file "$f" >/dev/null 2>&1; then
        bad="$bad
  $f"
        n=$((n + 1))
    fi
done <<LIST
$list
LIST
if [ "$n" -gt 0 ]; then
    echo "format: $n file(s) not formatted ($("$CLANG_FORMAT" --version | sed 's/.*version //')):$bad" >&2
    echo "format: 'make format' rewrites them" >&2
    exit 1
fi
