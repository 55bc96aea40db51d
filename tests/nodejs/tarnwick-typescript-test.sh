#!/usr/bin/env bash
# Headless with a real node: TypeScript start scripts run as tarnwick starts them, typed syntax and
# all. "ts-node": .cts through its require hook and .mts through its module loader, in a temporary
# project with ts-node installed from the registry. "strip-types": a .ts script in a project without
# a runner, through node's own type stripping. Exit 77 (skipped) without the registry or, for
# type stripping, with a node that has none.
set -u
tarnwick="$1" mode="$2"
command -v node >/dev/null || { echo "node is not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out" "$work/err" 2>/dev/null; exit 1; }
echo '{"name":"ts-project","version":"1.0.0","private":true}' >"$work/package.json"
run() {  # script, what it must print
  printf "const a: number = 41;\nconst b: string = typeof a;\nconsole.log('typed', a + 1, b);\n" >"$work/$1"
  local port
  port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
  timeout 120 "$tarnwick" --headless --no-break --no-restart --port "$port" "$work/$1" </dev/null >"$work/out" 2>"$work/err"
  local rc=$?
  [[ $rc == 0 ]] || fail "$1: tarnwick ended with $rc"
  grep -q '^typed 42 number$' "$work/out" || fail "$1: the script's output is missing"
}
case "$mode" in
  ts-node)
    # typescript 7 has no JavaScript API, which ts-node needs.
    (cd "$work" && timeout 240 npm install --save-dev --no-audit --no-fund ts-node typescript@5 @types/node \
      >"$work/npm.log" 2>&1) || { echo "npm could not install ts-node: skipped"; exit 77; }
    run main.cts
    run main.mts
    ;;
  strip-types)
    node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 22 || (a === 22 && b >= 6) ? 0 : 1)' ||
      { echo "node $(node --version) has no type stripping: skipped"; exit 77; }
    run main.ts
    run main.mts
    ;;
  *) fail "unknown mode $mode" ;;
esac
echo "TypeScript through $mode: all checks passed"
