#!/usr/bin/env bash
# The pip route of docs/python.md in a scratch virtual environment over Debian's
# packages: the package is built offline from the source tree, imported
# from the environment and trains there, and `pip uninstall` takes it out
# again. Usage: pip_route.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
/usr/bin/python3 -m venv --system-site-packages "$scratch/venv"
python=$scratch/venv/bin/python
site=$("$python" -c "import sysconfig; print(sysconfig.get_path('platlib'))")
# No index: pip must find everything it needs on this machine.
"$python" -m pip install --no-build-isolation --no-index "$source_dir/python"
test -f "$site/trelm/__init__.py"
cd "$scratch"
"$python" - "$site" "$source_dir/examples/words.seq" <<'PY'
import importlib.metadata
import sys

import trelm

assert trelm.__file__.startswith(sys.argv[1]), trelm.__file__
assert importlib.metadata.version("trelm") == trelm.__version__
strings, labels = trelm.read_sequence_file(sys.argv[2])
classifier = trelm.Classifier(states=5, symbols=64).fit(strings, labels - 1)
assert len(classifier.models_) == 10 and classifier.score(strings, labels - 1) == 1.0
print("trelm", trelm.__version__, "from", trelm.__file__)
PY
"$python" -m pip uninstall -y trelm
# Gone from the environment (a copy installed system-wide may still show).
test ! -e "$site/trelm"
"$python" - "$site" <<'PY'
import importlib.util
import sys

found = importlib.util.find_spec("trelm")
assert found is None or not found.origin.startswith(sys.argv[1]), found
PY
echo "pip route: installed, trained, uninstalled"
