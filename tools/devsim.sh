#!/bin/sh
# The device simulator as a command: tools/devsim.sh run [options] -- COMMAND...
# (the package beside it, tools/devsim, is what tests import).
here=$(dirname -- "$(readlink -f -- "$0")")
exec /usr/bin/python3 "$here/devsim" "$@"
