#!/usr/bin/env bash
# Each fuzz target for at least a million executions (scripts/fuzz.sh), with the runs and the
# findings of each. A million runs take from a few minutes to over an hour a target, depending
# on the target and the machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash scripts/fuzz.sh -runs="${RUNS:-1000000}" "$@"
