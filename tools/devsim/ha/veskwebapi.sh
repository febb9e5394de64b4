# Web-API tool of a simulated node (run as a stand-in script: the call's
# arguments are "$@"). The KPTI setting lives in a file of the device.
store=/var/lib/ha-sim/spectre_meltdown
api=VESK.Core.Hardware.SpectreMeltdown
case "$*" in
"--exec api=$api method=get version=1")
	printf '{"success":true,"data":{"enable_spectre_meltdown_mitigation":%s}}\n' "$(cat $store)"
	;;
"--exec api=$api method=set version=1 enable_spectre_meltdown_mitigation=true" | \
"--exec api=$api method=set version=1 enable_spectre_meltdown_mitigation=false")
	mkdir -p ${store%/*}
	printf '%s' "${*##*=}" > $store
	printf '{"success":true}\n'
	;;
"--exec api=VESK.Core.Upgrade method=status")
	# what the patch check left for the status query
	mkdir -p /tmp/ha/sim
	cat /tmp/server.pat.size > /tmp/ha/sim/server.pat.size.seen 2>/dev/null
	cat /var/lib/ha-sim/upgrade_status 2>/dev/null ||
		printf '{"success":true,"data":{"allow_upgrade":true}}\n'
	;;
*)
	printf '{"success":false,"error":{"code":103}}\n'
	exit 1
	;;
esac
