#!/bin/sh
# Installs the Debian packages a command of the Makefile needs, by profile:
#
#   tools/install-deps.sh [demo|check|bench]...     (default: check)
#
#   demo   building the updater and running it in the device simulator
#   check  demo, plus what only the tests use (pytest with xdist, PostgreSQL,
#          clang with the libFuzzer runtime for the fuzz targets, groff for
#          the manual pages, clang-format for the source style)
#   bench  demo, plus Google Benchmark
#
# Quiet and quick when every package is present; a first install shows apt's
# own progress. PostgreSQL comes without a cluster of its own and without a
# started server: the tests make and run their own inside a device.
set -eu

DEMO="build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
libjson-c-dev libicu-dev libsodium-dev python3 util-linux mount xz-utils
e2fsprogs dosfstools mtools attr rsync"
CHECK="python3-pytest python3-pytest-xdist postgresql clang libclang-rt-dev groff clang-format"
BENCH="libbenchmark-dev"

pkgs=""
for profile in "${@:-check}"; do
    case "$profile" in
        demo)  pkgs="$pkgs $DEMO" ;;
        check) pkgs="$pkgs $DEMO $CHECK" ;;
        bench) pkgs="$pkgs $DEMO $BENCH" ;;
        *) echo "install-deps: unknown profile '$profile' (demo, check or bench)" >&2; exit 2 ;;
    esac
done

missing=""
for p in $pkgs; do
    case " $missing " in *" $p "*) continue ;; esac
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages:$missing (run as root to install them)" >&2
    exit 1
fi
echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive

# Nothing installed here may start a service; a policy of our own only for
# this install, an existing one is left as it is.
policy=/usr/sbin/policy-rc.d
own_policy=""
cleanup() { [ -z "$own_policy" ] || rm -f "$policy"; }
trap cleanup EXIT
trap 'exit 1' INT TERM
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 0755 "$policy"
    own_policy=1
fi

clusters_before=""
case " $missing " in
    *" postgresql "*)
        # No "main" cluster on installing the server (read by its set-up).
        mkdir -p /etc/postgresql-common/createcluster.d
        echo "create_main_cluster = false" > /etc/postgresql-common/createcluster.d/vesk-no-main.conf
        clusters_before=$(ls -d /etc/postgresql/*/* 2>/dev/null || true)
        ;;
esac

apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $missing

case " $missing " in
    *" postgresql "*)
        # Should a server's set-up have made a cluster all the same, it goes.
        for c in $(ls -d /etc/postgresql/*/* 2>/dev/null || true); do
            case "
$clusters_before
" in *"
$c
"*) continue ;; esac
            ver=$(basename "$(dirname "$c")")
            pg_dropcluster --stop "$ver" "$(basename "$c")"
        done
        ;;
esac
