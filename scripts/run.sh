#!/usr/bin/env bash
# The main job: builds the executable and runs it. Extra arguments go to vandoriel.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec "$root/build/bin/vandoriel" --corvane-runtime-info "$@"
