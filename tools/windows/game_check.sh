#!/usr/bin/env bash
# The Windows game as a player gets it: unpacks Tavlor-<version>-win64.zip
# into a scratch directory and plays it under Wine with the game's own
# end-to-end test (tests/game/end_to_end.sh: start-up log lines, moves by
# mouse clicks, pixels of a frame showing the board and pieces, Escape, the
# saved position written beside the program).
# Usage: game_check.sh <windows build dir>   (needs an X display)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "$1" && pwd)
zip=$(ls "$BUILD"/Tavlor-*-win64.zip 2>/dev/null | head -n 1)
[ -n "$zip" ] || { echo "FAIL: no Tavlor-*-win64.zip in $BUILD"; exit 1; }
WORK=$(mktemp -d /tmp/tavlor_win.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
(cd "$WORK" && unzip -q "$zip")
dir=$(find "$WORK" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -f "$dir/Tavlor.exe" ] || { echo "FAIL: no Tavlor.exe at the top of $zip"; exit 1; }
# The end-to-end test starts ./Tavlor in its copy of the folder; here that is
# Wine with the Windows program beside it.
cat >"$dir/Tavlor" <<END
#!/usr/bin/env bash
exec "$ROOT/tools/windows/wine-run.sh" ./Tavlor.exe "\$@"
END
chmod +x "$dir/Tavlor"
bash "$ROOT/tests/game/end_to_end.sh" "$dir"
echo "windows game check passed"
