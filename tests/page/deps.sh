#!/usr/bin/env bash
# Installs the page tests' npm modules (tests/page/node_modules) when one that
# package.json names is missing or at another version. Quick when all are there.
set -euo pipefail
cd "$(dirname "$0")"
if ! node -e '
  const fs = require("fs");
  for (const [name, version] of Object.entries(require("./package.json").dependencies)) {
    const file = "node_modules/" + name + "/package.json";
    if (!fs.existsSync(file) || JSON.parse(fs.readFileSync(file, "utf8")).version !== version) process.exit(1);
  }'; then
  npm ci --no-audit --no-fund
fi
