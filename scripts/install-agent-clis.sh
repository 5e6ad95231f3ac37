#!/bin/sh
# Installs the agent command-line tools the connection tests run (pinned in
# tests/agents/package-lock.json) into a folder of the build tree, with its
# own npm cache; never touches the user's home. A failed install is noted in
# DEST/install-failed, and the tests that need the tools then skip saying so
# (under CI, CI=true, they fail with that reason instead).
# Usage: install-agent-clis.sh SOURCE_DIR DEST_DIR
set -u
src=$1
dest=$2
mkdir -p "$dest"
rm -f "$dest/install-failed"
stamp="$dest/installed.sha256"
want=$(sha256sum "$src/package-lock.json" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -x "$dest/node_modules/.bin/claude" ]; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "npm is not installed" > "$dest/install-failed"
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dest/"
rm -f "$stamp"
log="$dest/npm-ci.log"
if (cd "$dest" && HOME="$dest" npm_config_cache="$dest/.npm-cache" npm_config_update_notifier=false \
      npm ci --no-audit --no-fund --prefer-offline >"$log" 2>&1); then
  echo "$want" > "$stamp"
else
  { echo "npm ci failed (log: $log):"; tail -n 5 "$log"; } > "$dest/install-failed"
fi
exit 0
