#!/usr/bin/env bash
# Runs a Windows program under Wine: the emulator of the cross build's tests
# (CMAKE_CROSSCOMPILING_EMULATOR) and of tools/windows/windows.sh.
# One prefix kept beside the dependency cache; no Mono or Gecko prompts, no
# Wine debug chatter; exit status and standard output are the program's.
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-${VT_WIN_CACHE:-/var/cache/vantrel-win64}/wine}
export WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
fi
exec wine "$@"
