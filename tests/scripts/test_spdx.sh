#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs scripts/spdx on a small repository of its own: every kind of source gets
# its line where it belongs, other files and the fuzz corpora are left alone,
# --check tells before and after, and a second run changes nothing.
#   test_spdx.sh <path of spdx>
set -uo pipefail
script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect() { # what, got, wanted
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: got [$2], wanted [$3]"
    failures=$((failures + 1))
  fi
}

cd "$work" && git init -q . && git config user.email t@t && git config user.name t
mkdir -p scripts src fuzz/corpus/fuzz_x
cp "$script" scripts/spdx
# The copy is a source of the repository too: without its own line, as a script that never had one.
sed -i "2{/^# SPDX-License-Identifier/d}" scripts/spdx
printf '#pragma once\nint f();\n' >src/a.h
printf 'int f() { return 1; }\n' >src/a.cpp
printf '// SPDX-License-Identifier: BSD-3-Clause\nint g();\n' >src/done.h
printf '#!/usr/bin/python3\n"""Doc."""\n' >scripts/gen.py
printf '#!/usr/bin/python3\n# -*- coding: utf-8 -*-\nx = 1\n' >scripts/coded.py
printf 'import os\n' >src/plain.py
printf '#!/usr/bin/env bash\necho hi\n' >scripts/run
printf 'set -e\n' >scripts/lib.sh
printf 'project(x)\n' >CMakeLists.txt
printf 'data\n' >src/table.txt
printf 'int corpus;\n' >fuzz/corpus/fuzz_x/case.cpp
printf '{}\n' >src/x.json
chmod +x scripts/gen.py scripts/run
git add -A && git commit -qm base

scripts/spdx --check >"$work/check.out" 2>/dev/null
expect "--check before" "$?" 1
expect "--check lists" "$(sort "$work/check.out" | tr '\n' ' ')" \
  "CMakeLists.txt scripts/coded.py scripts/gen.py scripts/lib.sh scripts/run scripts/spdx src/a.cpp src/a.h src/plain.py "

scripts/spdx >/dev/null
expect "run" "$?" 0
line='SPDX-License-Identifier: BSD-3-Clause'
expect "header first" "$(head -2 src/a.h | tr '\n' '|')" "// $line|#pragma once|"
expect "source" "$(head -1 src/a.cpp)" "// $line"
expect "had it" "$(git diff --stat -- src/done.h)" ""
expect "after the shebang" "$(head -3 scripts/gen.py | tr '\n' '|')" "#!/usr/bin/python3|# $line|\"\"\"Doc.\"\"\"|"
expect "after the encoding" "$(head -3 scripts/coded.py | tr '\n' '|')" "#!/usr/bin/python3|# -*- coding: utf-8 -*-|# $line|"
expect "python" "$(head -1 src/plain.py)" "# $line"
expect "shell" "$(sed -n 2p scripts/run)" "# $line"
expect "shell library" "$(head -1 scripts/lib.sh)" "# $line"
expect "cmake" "$(head -1 CMakeLists.txt)" "# $line"
expect "still runs" "$(scripts/run)" "hi"
expect "mode kept" "$(stat -c %a scripts/gen.py)" "755"
expect "data untouched" "$(git diff --stat -- src/table.txt src/x.json fuzz)" ""

git add -A && git commit -qm spdx
scripts/spdx >/dev/null
expect "second run" "$(git status --short)" ""
scripts/spdx --check >/dev/null 2>&1
expect "--check after" "$?" 0

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "spdx: all checks passed"
