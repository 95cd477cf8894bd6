#!/usr/bin/env bash
# Runs the package's tests with an interpreter that has numpy and pytest (Debian's
# python3 first: a pyenv or venv python3 earlier on PATH may lack them).
set -euo pipefail
cd "$(dirname "$0")"
for python in /usr/bin/python3 python3; do
  if "$python" -c "import numpy, pytest" 2>/dev/null; then
    PYTHONDONTWRITEBYTECODE=1 exec "$python" -m pytest -p no:cacheprovider "$@"
  fi
done
echo "run_tests: no python3 with numpy and pytest (scripts/setup.sh installs them)" >&2
exit 1
