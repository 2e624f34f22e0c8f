#!/bin/sh
# Makes a demo BBS folder for one caller on node 1, a local caller at the
# BBS machine or (with "remote") one who calls in on COM1:
#   DEMO/BBS/CONFIG.1         the node's configuration (drive C: is DEMO)
#   DEMO/BBS/NODE1/SXDOOR.1   the caller's drop file
#   DEMO/door/                the door's own files: wall, configuration, log
# The node's two records are written anew each time; the door's files are
# made only where they are missing, so the wall carries over.
# Usage: make_demo_bbs.sh BUILD_DIR DEMO_DIR [local|remote]
set -eu
build=$1
demo=$2
caller=${3:-local}
node_tool=$build/tools/kzd-dezi-node

case $caller in
local) caller_fields='--localMode=true --baudRate=0' ;;
remote) caller_fields='--localMode=false --baudRate=38400' ;;
*)
    echo "make_demo_bbs.sh: the caller is local or remote, not \"$caller\"" >&2
    exit 2
    ;;
esac

mkdir -p "$demo/BBS/NODE1" "$demo/BBS/CAP" "$demo/door"
DOOR_DRIVE_C=$(cd "$demo" && pwd)
export DOOR_DRIVE_C

"$node_tool" write "$demo/BBS" 1 \
    --dropFileDir='C:\BBS\NODE1' --captureDir='C:\BBS\CAP' \
    --comPort=1 --statusForeground=15 --statusBackground=1 --statusPagedForeground=14 \
    --handle='Demo Caller' --location='Somewhere, Earth' --conferenceAccess=ABC \
    --securityLevel=100 --secondsLeft=3600 --graphics=ANS --carrierLost=false \
    --statusLineOn=true --captureOn=false $caller_fields >/dev/null

cd "$demo/door"
if [ ! -f kzd-dezi.dat ]; then
    # Eleven wall lines, then eleven who lines, each ended by CR LF.
    i=1
    while [ $i -le 22 ]; do
        if [ $i -eq 11 ]; then
            printf 'Welcome to the wall! Add a line of your own.\r\n'
        else
            printf '\r\n'
        fi
        i=$((i + 1))
    done > kzd-dezi.dat
fi
[ -f kzd-dezi.cnf ] || printf '100\r\n' > kzd-dezi.cnf
[ -f kzd-dezi.log ] || : > kzd-dezi.log
