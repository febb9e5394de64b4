#!/bin/sh
# node_services.sh NAME ADDRESS: the HA services of a simulated node that
# another node talks to: the rsync daemon of the configuration sync on port
# 874 and the message agent. Runs until stopped.
name=$1
addr=$2
mkdir -p /tmp/ha/sim
/usr/bin/rsync --daemon --no-detach --config=/etc/rsyncd.conf --address="$addr" --port=874 &
exec /usr/bin/python3 /usr/lib/ha-sim/agent.py --name "$name" \
	--pidfile /var/run/corosync.pid --pidfile /var/run/pacemaker.pid --ready /tmp/ha/sim/agent.ready
