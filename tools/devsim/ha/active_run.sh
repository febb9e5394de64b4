#!/bin/sh
# active_run.sh NAME COMMAND...: runs COMMAND on a simulated HA node while
# the node's message agent listens (answers of the peer arrive through it),
# and exits with COMMAND's status.
name=$1
shift
ready=/tmp/ha/sim/agent.ready
rm -f $ready
mkdir -p /tmp/ha/sim
/usr/bin/python3 /usr/lib/ha-sim/agent.py --name "$name" \
	--pidfile /var/run/corosync.pid --pidfile /var/run/pacemaker.pid --ready $ready &
agent=$!
n=0
while [ ! -e $ready ]; do
	n=$((n + 1))
	if [ $n -gt 1000 ] || ! kill -0 $agent 2>/dev/null; then
		echo "active_run: the message agent did not start" >&2
		kill $agent 2>/dev/null
		exit 125
	fi
	sleep 0.01
done
"$@"
rc=$?
kill $agent
wait $agent
exit $rc
