# SPDX-License-Identifier: BSD-3-Clause
"""Shared set-up of the module's tests: a private HOME, the sample archives
made once by scripts/gen_samples.py, and a runner for fresh interpreters
(start-up state is process-wide, so its cases each get their own process)."""
import json
import os
import subprocess
import sys
import tempfile

import pytest

ROOT = os.environ.get("GSE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import gen_samples  # noqa: E402
import gen_xtce  # noqa: E402

_WORK = tempfile.TemporaryDirectory(prefix="cvekutil-tests-")
WORK = _WORK.name
os.environ["HOME"] = os.path.join(WORK, "home")
os.makedirs(os.environ["HOME"], exist_ok=True)
SAMPLES = os.path.join(WORK, "samples")
EXPECTED = gen_samples.generate(SAMPLES)
INI = os.path.join(SAMPLES, "vekconfig.INI")
KORA = os.path.join(SAMPLES, EXPECTED["kora"]["path"])
TOLVA = os.path.join(SAMPLES, EXPECTED["tolva"]["path"])


def run_python(code, cwd=None, env=None, timeout=120, wrap=()):
    """Runs code in a fresh interpreter with the samples' configuration (under `wrap`, a command)."""
    e = dict(os.environ, INIVEK=INI)
    e.update(env or {})
    return subprocess.run([*wrap, sys.executable, "-c", code], cwd=cwd or WORK, env=e, capture_output=True,
                          text=True, timeout=timeout)


@pytest.fixture(scope="session")
def kora():
    """The module started on the first-instrument sample, and its TMFile."""
    os.environ["INIVEK"] = INI
    import cvekutil
    return cvekutil.open_tmfile(KORA)


@pytest.fixture(scope="session")
def expected():
    return json.loads(json.dumps(EXPECTED))


def own_mission(folder, values, name="own.bin"):
    """A mission of one's own: an XTCE document placing one 16-bit item
    HK:V in packets of APID 100, and an archive `name` of packets holding
    `values`, both in `folder`; returns their paths as bytes."""
    x = gen_xtce
    folder = os.fsencode(folder)
    xml, archive = os.path.join(folder, b"mission.xml"), os.path.join(folder, os.fsencode(name))
    with open(xml, "w") as f:
        f.write(x.document([x.integer("U16V", 16)], [("V", "U16V")],
                           [x.container("HK", ["V"], base="CCSDSPacket", restrictions=[("APID", 100)])]))
    with open(archive, "wb") as f:
        f.write(b"".join(x.packet(100, i, 8, [(48, 16, v)]) for i, v in enumerate(values)))
    return xml, archive
