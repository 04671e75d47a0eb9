#!/usr/bin/env bash
# Runs a command that shows windows under Wine on a display no other such
# command uses at the time: an end-to-end scenario finds its windows by
# title, and another program's "Save As" on the same display would answer
# for it. CTest calls this around each scenario.
#
#   wine-lane.sh <command> <argument>...
#
# tools/windows-tests.sh sets up lanes, each an X display with a Wine prefix
# and wineserver of its own (a wineserver shows every window on the display
# its services started with), lists them in a CTest resource file, and
# names their folder in QUILLMOOR_WINE_LANES; CTest hands a test one lane
# (CTEST_RESOURCE_GROUP_0_DISPLAY, "id:<lane>,slots:1"), whose folder holds
# the prefix and a file `display`. Without a lane, the command waits for the
# one display of DISPLAY and WINEPREFIX to be free.
set -euo pipefail
allocation=${CTEST_RESOURCE_GROUP_0_DISPLAY:-}
if [ -n "$allocation" ] && [ -n "${QUILLMOOR_WINE_LANES:-}" ]; then
  lane=${allocation#id:}
  lane=${lane%%,*}
  WINEPREFIX=$QUILLMOOR_WINE_LANES/$lane
  DISPLAY=$(cat "$WINEPREFIX/display")
  export WINEPREFIX DISPLAY
  exec "$@"
fi
lock=${WINEPREFIX:-$HOME/.wine}.display-lock
exec flock "$lock" "$@"
