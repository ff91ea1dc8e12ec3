#!/usr/bin/env bash
# Fails when a file of one layer includes a header of a later layer.
#   check_layers.sh ROOT name=dir name=dir ...   (the layer map, lowest first)
# Files outside every layer folder (the start-up unit, the game, tools, tests)
# may include anything.
set -euo pipefail
root=$1
shift
names=()
dirs=()
for pair in "$@"; do
  names+=("${pair%%=*}")
  dirs+=("${pair#*=}")
done

# The rank of the layer a path belongs to: the longest matching folder wins,
# so engine/core/platform is not taken for engine/core.
rank_of() {
  local path=$1 best=-1 bestlen=0 i
  for i in "${!dirs[@]}"; do
    local d=${dirs[$i]}
    if [[ $path == "$d"/* && ${#d} -gt $bestlen ]]; then
      best=$i
      bestlen=${#d}
    fi
  done
  echo "$best"
}

status=0
cd "$root"
while IFS= read -r file; do
  own=$(rank_of "$file")
  [ "$own" -lt 0 ] && continue
  while IFS= read -r inc; do
    other=$(rank_of "$inc")
    if [ "$other" -gt "$own" ]; then
      echo "$file includes $inc: layer '${names[$other]}' is above '${names[$own]}'"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "${dirs[@]}" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.def' -o -name '*.inl' \) 2>/dev/null | sort -u)
[ $status -eq 0 ] && echo "layer map: no include runs upward"
exit $status
