#!/usr/bin/env bash
# The installed tree as an operator gets it: `cmake --install` into a temporary prefix, the
# installed smshost (found through its RUNPATH, its packages in share/sptavrel/db) sets up an
# empty database, checks a home made from the sample files and runs against the private server
# and the simulator; the unit passes systemd-analyze verify; cpack builds the Debian packages,
# whose programs run from an unpacked tree.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/sptavrel-install.XXXXXX)
gw_pid=""
db=""
cleanup() {
  [ -n "$gw_pid" ] && kill "$gw_pid" 2>/dev/null && wait "$gw_pid" 2>/dev/null || true
  [ -n "$db" ] && psql "$SPTAVREL_PG" -qAtc "DROP DATABASE IF EXISTS $db WITH (FORCE)" || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

if [ -z "${SPTAVREL_PG:-}" ]; then
  [ -n "${SPTAVREL_REQUIRE_PG:-}" ] && fail "SPTAVREL_PG is not set"
  echo "SKIP: SPTAVREL_PG is not set: start a server with scripts/pg-tmp"; exit 77
fi

step "cmake --install into $work/prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
for f in bin/smshost bin/tavrel-gateway lib/sptavrel/libSPTavrel.so lib/sptavrel/libTavrelWebservice.so \
    share/sptavrel/db/010_schema.sql share/sptavrel/examples/smshost.ini share/sptavrel/examples/Tavrel.ini \
    lib/systemd/system/smshost.service lib/sysusers.d/sptavrel.conf lib/tmpfiles.d/sptavrel.conf \
    share/man/man1/smshost.1.gz; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
grep -q 'RUNPATH.*\[\$ORIGIN/\.\./lib/sptavrel\]' <<<"$(readelf -d "$prefix/bin/smshost")" ||
  fail "smshost's RUNPATH is not \$ORIGIN/../lib/sptavrel"
grep -q 'RUNPATH.*\[\$ORIGIN\]' <<<"$(readelf -d "$prefix/lib/sptavrel/libSPTavrel.so")" ||
  fail "libSPTavrel.so's RUNPATH is not \$ORIGIN"
# Whole outputs are taken first: grep -q would end a pipe early, and pipefail would count that.
libs=$(ldd "$prefix/bin/smshost")
grep -q "libTavrelWebservice.so => $prefix/bin/../lib/sptavrel/" <<<"$libs" ||
  fail "smshost does not find its gateway client in the prefix: $libs"
grep -q "$build" <<<"$libs" && fail "the installed smshost reaches into the build tree"
smshost="$prefix/bin/smshost"
grep -q '^smshost ' <<<"$("$smshost" --version)" || fail "--version"

step "the unit passes systemd-analyze verify"
unit=$prefix/lib/systemd/system/smshost.service
grep -q "^ExecStart=$prefix/bin/smshost --home /etc/sptavrel run$" "$unit" || fail "ExecStart: $(grep ExecStart "$unit")"
if command -v systemd-analyze >/dev/null; then
  MANPATH=$prefix/share/man systemd-analyze verify "$unit" || fail "systemd-analyze verify"
else
  echo "systemd-analyze is missing (scripts/deps installs the systemd package); verify not run"
fi

step "a home from the samples, an empty database set up by the installed smshost"
db=sptavrel_install_$$
psql "$SPTAVREL_PG" -qAtc "CREATE DATABASE $db TEMPLATE template0" >/dev/null
conninfo="$SPTAVREL_PG dbname=$db"
home=$work/home
mkdir -p "$home"
export SPTAVREL_KEYFILE=$home/machine.key SPTAVREL_STATE_DIR=$home/state
mkfifo "$work/gw.out"
"$prefix/bin/tavrel-gateway" --account acct:pw:1000 --status-delay-ms 0 >"$work/gw.out" 2>"$work/gw.err" &
gw_pid=$!
read -r first <"$work/gw.out"
url=${first#listening on }
sed -e "s|^ConnectionString=.*|ConnectionString=$conninfo|" -e "s|^Folder=.*|Folder=$home/log|" \
  "$prefix/share/sptavrel/examples/smshost.ini" >"$home/smshost.ini"
sed -e "s|^DownWebAddresss=.*|DownWebAddresss=$url|" -e "s|^UserName=.*|UserName=acct|" \
  -e "s|^FetchPauseSecond=.*|FetchPauseSecond=0|" -e "s|^StatusPauseMinute=.*|StatusPauseMinute=0|" \
  "$prefix/share/sptavrel/examples/Tavrel.ini" >"$home/Tavrel.ini"
cd "$work"  # nothing may depend on the current folder
grep -q "from $prefix/share/sptavrel/db into" <<<"$("$smshost" --home "$home" db init)" ||
  fail "db init"
echo pw | "$smshost" --home "$home" password --pipe 1 >/dev/null || fail "password"
"$smshost" --home "$home" check >"$work/check.out" || { cat "$work/check.out"; fail "check"; }
grep -q "balance 1000" "$work/check.out" || fail "check did not sign in: $(cat "$work/check.out")"
printf '13800001111,hello\n13000002222,"world, again"\n' | "$smshost" --home "$home" enqueue --pipe 1 --csv - >/dev/null
"$smshost" --home "$home" run --until-drained --timeout 60 >"$work/run.out" || { cat "$work/run.out"; fail "run"; }
[ "$(psql "$conninfo" -qAtc "SELECT count(*) FROM tsms_sent WHERE c_sprptcode = 'DELIVRD'")" = 2 ] ||
  fail "the run did not deliver both messages"

step "cpack -G DEB"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >"$work/cpack.log" || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/deb/sptavrel_*.deb)
ls "$work"/deb/sptavrel-dialog_*.deb >/dev/null || fail "no dialog package"
grep -q libpq5 <<<"$(dpkg-deb -f "$deb" Depends)" || fail "the package does not depend on libpq5"
dpkg-deb -I "$deb" postinst >/dev/null || fail "no postinst"
dpkg-deb -x "$deb" "$work/unpacked"
grep -q '^smshost ' <<<"$("$work/unpacked/usr/bin/smshost" --version)" ||
  fail "the packaged smshost does not run"
grep -q '^ExecStart=/usr/bin/smshost --home /etc/sptavrel run$' "$work/unpacked/usr/lib/systemd/system/smshost.service" ||
  fail "the packaged unit names another program"
echo "install test: passed"
