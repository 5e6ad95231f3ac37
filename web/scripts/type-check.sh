#!/bin/sh
# Type-checks the pages' TypeScript and Svelte (the build strips types
# without checking them). Warnings fail too: a deprecation is fixed when it
# appears, not when the next major version removes the feature.
set -eu
cd "$(dirname "$0")/.."
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
exec npm run --silent check
