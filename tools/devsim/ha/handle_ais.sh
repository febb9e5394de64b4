#!/bin/sh
# Message handler of a simulated HA node: $1 is the file that holds one
# cluster message, an 8-character tag first. Both nodes run this same file;
# what differs between them comes from their HA tool. Each branch of our own
# notes its tag in /tmp/ha/sim/branches, so a test tells them from branches
# put in front of them.
if [ -f /var/packages/HighAvailability/INFO ]; then
	HA_PREFIX=/var/packages/HighAvailability/target
else
	HA_PREFIX=/usr/vesk/veskha
fi
PATH=/usr/vesk/bin:/usr/vesk/sbin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
REMOTE_HOST=$($HA_PREFIX/sbin/veskha --remote-name)
SIM=/tmp/ha/sim
mkdir -p $SIM

log() {
	echo "$*" >> $SIM/log
}

veskha_log() {
	level=$1
	shift
	if [ $# -gt 0 ]; then
		echo "$level $*"
	else
		sed "s/^/$level /"
	fi >> $SIM/veskha_log
}

branch() {
	echo "$1" >> $SIM/branches
}

tag=$(cut -b 1-8 "$1")
case "$tag" in
"STRUCT  ")
	branch "STRUCT  "
	cp "$1" $SIM/struct.msg
	;;
"P_CHKREQ")
	branch "P_CHKREQ"
	;;
"UPDT_PRE")
	branch "UPDT_PRE"
	;;
"API_REQ ")
	branch "API_REQ "
	# columns 9-16: the requester's pid; from 17 on: the web-API arguments,
	# split into words (never glob-expanded)
	pid=$(cut -b 9-16 "$1" | tr -d " ")
	args=$(cut -b 17- "$1")
	case "$pid" in
	"" | *[!0-9]*)
		log "API_REQ without a requester pid"
		exit 1
		;;
	esac
	ret=/tmp/ha/ha.webapi.return.$pid
	set -f
	/usr/vesk/bin/veskwebapi $args > "$ret"
	set +f
	crm_node --node="$REMOTE_HOST" --mesg="-fIlE-:$ret"
	;;
*)
	log "unknown message tag: $tag"
	;;
esac
exit 0
