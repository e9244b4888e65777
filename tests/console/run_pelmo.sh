#!/bin/sh
# Starts the real program on a virtual X display, closes its window the way a
# window manager does, and passes on the program's exit status.
# usage: run_pelmo.sh PELMO CLOSE-WINDOW-TOOL
pelmo=$1
closer=$2
"$pelmo" &
pid=$!
if ! "$closer" "呼叫器调试程序" 30; then
  kill "$pid" 2>/dev/null
  wait "$pid"
  exit 1
fi
wait "$pid"
status=$?
echo "Pelmo exited with status $status"
exit $status
