#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# cmake --install into a temporary prefix, then what a user does with it:
# build a program against find_package(Praxa) (pkg-config's paths checked), import the
# module with only the prefix's site folder on the path, run `praxa describe`.
# Usage: test_install.sh BUILD_DIR SOURCE_DIR PYTHON
set -euo pipefail
build=$1 source=$2 python=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
site=$(cd "$prefix" && ls -d lib/python3*/dist-packages | head -1)
[ -n "$site" ] || fail "no site folder under $prefix"
"$python" "$source/scripts/gen_samples.py" "$work/samples" >/dev/null
export HOME=$work INIVEK=$work/samples/vekconfig.INI
read -r kora tolva tolva_packets < <("$python" -c 'import json, sys
e = json.load(open(sys.argv[1]))
print(e["kora"]["path"], e["tolva"]["path"], len(e["tolva"]["packets"]))' "$work/samples/expected.json")

# The consumer, by the CMake package; the library and its
# plugin folder found under the prefix, not in the build.
cmake -S "$source/examples/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
out=$(env -u LD_LIBRARY_PATH "$work/consumer/consumer" "$work/samples/$tolva")
[ "$out" = "$tolva_packets packets
$(cd "$prefix" && pwd -P)/lib/praxa/plugins" ] || fail "consumer said: $out"
# pkg-config names the same headers and library (its prefix found from the file's place).
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ -f "$(pkg-config --variable=includedir praxa)/gselib/packets/telemetrycache.h" ] || fail "pkg-config includedir"
[ -f "$(pkg-config --variable=libdir praxa)/libpraxa.so" ] || fail "pkg-config libdir"
[ "$(pkg-config --modversion praxa)" = "$(sed -n 's/^project(praxa VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")" ] \
  || fail "pkg-config version"

# The module with only the prefix's site folder on the path, from another folder.
(cd "$work" && env -u PYTHONPATH PYTHONPATH="$prefix/$site" "$python" -c '
import cvekutil, sys
assert cvekutil.__file__.startswith(sys.argv[1]), cvekutil.__file__
assert len(cvekutil.open_tmfile(sys.argv[2])) == int(sys.argv[3])' "$prefix" "$work/samples/$tolva" "$tolva_packets") \
  || fail "import cvekutil from $prefix/$site"

# The command, from the prefix's bin without PYTHONPATH: each sample's packet types.
for archive in "$kora" "$tolva"; do
  types=$(cd "$work" && env -u PYTHONPATH "$prefix/bin/praxa" describe --json "$work/samples/$archive") \
    || fail "praxa describe $archive"
  "$python" -c 'import json, sys
d, e = json.loads(sys.argv[1]), json.load(open(sys.argv[2]))
name = "kora" if "kora" in sys.argv[3] else "tolva"
want = sorted({p.get("type", p.get("apid")) for p in e[name]["packets"]})
assert [t["type"] for t in d["types"]] == want, (d["types"], want)
assert sum(t["count"] for t in d["types"]) == len(e[name]["packets"])' "$types" "$work/samples/expected.json" "$archive" \
    || fail "praxa describe $archive: $types"
done
echo "install test passed"
