#!/usr/bin/env bash
# Headless through the inspector hub: the DevTools line names the hub's endpoint on 127.0.0.1; a
# forked child and a detached grandchild (setsid, outside tarnwick's process group) run; SIGKILL of
# tarnwick leaves no node of any generation behind.
set -u
tarnwick="$1"
command -v node >/dev/null || { echo "node is not installed: skipped"; exit 0; }
work=$(mktemp -d); pid=""
trap '[[ -n $pid ]] && kill -KILL $pid 2>/dev/null; pkill -KILL -f "$work/" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out" "$work/err" 2>/dev/null; exit 1; }
wait_until() { local n=$1; shift; for ((i = 0; i < n; i++)); do "$@" && return 0; sleep 0.1; done; return 1; }
no_nodes() { ! pgrep -f "^node .*$work/" >/dev/null; }
port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
cat >"$work/main.js" <<JS
const cp = require('child_process');
cp.fork('$work/child.js');
cp.spawn(process.execPath, ['$work/grand.js'], { detached: true, stdio: 'ignore' }).unref();
setInterval(() => {}, 1000);
JS
printf "console.log('child up'); setInterval(() => {}, 1000);\n" >"$work/child.js"
printf "require('fs').writeFileSync('$work/grand.up', ''); setInterval(() => {}, 1000);\n" >"$work/grand.js"
"$tarnwick" --headless --no-break --port "$port" "$work/main.js" </dev/null >"$work/out" 2>"$work/err" &
pid=$!
wait_until 150 grep -qs '^DevTools: ' "$work/out" || fail "no DevTools line"
line=$(grep '^DevTools: ' "$work/out" | head -1)
[[ $line =~ ^DevTools:\ devtools://devtools/bundled/node_app\.html\?ws=127\.0\.0\.1:[0-9]+/[0-9a-f]{32}$ ]] || fail "unexpected line: $line"
wait_until 150 grep -qs '^child up' "$work/out" || fail "the forked child did not run"
wait_until 150 test -e "$work/grand.up" || fail "the detached grandchild did not run"
grep -qs 'failed' "$work/err" && fail "an inspector failure was reported"
kill -KILL "$pid"; wait "$pid" 2>/dev/null; pid=""
wait_until 100 no_nodes || fail "node survived SIGKILL of tarnwick: $(pgrep -af "^node .*$work/")"
echo "tarnwick headless through the hub: all checks passed"
