# SPDX-License-Identifier: BSD-3-Clause
"""What an archive holds, for `praxa describe`: its mission, its packets by
type (count, lengths, time range), its sequence gaps and damaged stretches,
and what its definitions said while they loaded. A dict for --json, and the
text a person reads."""
import datetime
import json
import math
import os
import re

# Gaps and damaged stretches listed one a line in the text; the rest counted.
LISTED = 10
# What the open wrote, told apart by the lines' starts (or a part of them):
# the archive's read (damage), notes that need no action, and the rest:
# what the definitions said of their own faults.
READ_LINES = ("Skipped", "Invalid header", "Could not read", "Read partial", "Scanned", "The read of",
              "cvekutil: ", "Packet failed its check", "No packet was read")
NOTES = (" were longer than the ", "tmdb rev: ")


def classify(lines, problems=()):
    """lines, and the archive's problems (TMFile.problems(): kind 'error'
    or 'note'), split as {"definition_problems", "read_lines", "notes"}, in
    order; a line that says a problem once only."""
    out = {"definition_problems": [], "read_lines": [], "notes": []}
    said = set()
    for p in problems:
        (out["read_lines"] if p.text.startswith(READ_LINES) else
         out["notes"] if p.kind == "note" else out["definition_problems"]).append(p.text)
        said.add(p.text)
    for line in lines:
        # The logger's "[12:27:11.227][WARN] " before a line: its level kept, not the time of
        # day, so that an archive's report is the same each time.
        line = re.sub(r"^\[[0-9:.]+\](\[[A-Z]+\] )", r"\1", line)
        text = re.sub(r"^\[[A-Z]+\] ", "", line)
        if text in said or text.startswith("cvekutil: reading "):  # the report names its archive
            continue
        kind = ("read_lines" if text.startswith(READ_LINES) else
                "notes" if any(n in text for n in NOTES) else "definition_problems")
        out[kind].append(line)
    return out


def _meta(path):
    """The archive's tm.meta "gse" object, or {} when it has none or cannot be read."""
    try:
        with open(os.path.join(os.path.dirname(os.path.abspath(path)), "tm.meta"), "rb") as f:
            gse = json.load(f).get("gse", {})
        return gse if isinstance(gse, dict) else {}
    except (OSError, ValueError, AttributeError):
        return {}


def describe(tm, path, definitions=None, startup_lines=()):
    """The summary of tm, the open archive at path, as a dict of plain
    values (JSON as it stands). startup_lines: what the open wrote to
    standard error (warnings about the definitions)."""
    meta = {} if definitions else _meta(path)
    problems = tm.problems() if hasattr(tm, "problems") else ()
    types = [dict(zip(("type", "name", "count", "shortest", "longest", "first", "last"), map(_time, t)))
             for t in tm.packet_types()]
    return {
        "archive": os.fsdecode(path),
        "mission": meta.get("mission", "own definitions" if definitions else None),
        "model": meta.get("model"),
        "definitions": os.fsdecode(definitions) if definitions else None,
        "bytes": tm.file_size(),
        "packets": tm.length(),
        "first": min((t["first"] for t in types if t["first"] is not None), default=None),
        "last": max((t["last"] for t in types if t["last"] is not None), default=None),
        "types": types,
        "gaps": [dict(zip(("apid", "expected", "got", "packet"), g)) for g in tm.gaps()],
        "damage": [dict(zip(("first", "end", "kind", "before"), d)) for d in tm.damage()],
        "damaged_bytes": damaged_bytes(tm.damage(), tm.file_size()),
        **classify(startup_lines, problems),
        # Beside the texts above: each record with its file, line and kind, for a script
        # that fixes the definitions where they are wrong.
        "problems": [p._asdict() for p in problems],
    }


def damaged_bytes(stretches, size):
    """The file's bytes in any stretch, once: stretches overlap (a claim
    past the end runs over the ones after it) and may reach past the end."""
    total, reached = 0, 0
    for first, end in sorted((max(s[0], 0), min(s[1], size)) for s in stretches):
        first = max(first, reached)
        if end > first:
            total, reached = total + end - first, end
    return total


def _stretches(n):
    return "1 stretch" if n == 1 else "%d stretches" % n


def _time(value):
    """A packet type's field, a time that is NaN (none: a mission without a time item) as None, for JSON."""
    return None if isinstance(value, float) and math.isnan(value) else value


def utc(seconds):
    if seconds is None:
        return "-"
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).isoformat(
        timespec="milliseconds").replace("+00:00", "Z")


def text(d):
    """The summary as lines for a person."""
    mission = d["mission"] or "unknown"
    if d["model"]:
        mission += " (model %s)" % d["model"]
    lines = ["archive   %s" % d["archive"], "mission   %s" % mission]
    if d["definitions"]:
        lines.append("defined   %s" % d["definitions"])
    lines.append("packets   %d in %d bytes, %s to %s" % (d["packets"], d["bytes"], utc(d["first"]), utc(d["last"])))
    lines.append("types     %d" % len(d["types"]))
    lines.append("  %6s  %-28s %9s  %-12s  %-24s  %s" % ("type", "name", "count", "packet bytes", "first", "last"))
    for t in d["types"]:
        length = "%d" % t["shortest"] if t["shortest"] == t["longest"] else "%d-%d" % (t["shortest"], t["longest"])
        lines.append("  %6d  %-28s %9d  %-12s  %-24s  %s" % (t["type"], t["name"][:28], t["count"], length,
                                                             utc(t["first"]), utc(t["last"])))
    lines.append("gaps      %d in sequence counts" % len(d["gaps"]))
    for g in d["gaps"][:LISTED]:
        lines.append("  apid %d: expected %d, got %d at packet %d" % (g["apid"], g["expected"], g["got"], g["packet"]))
    lines += _more(d["gaps"])
    kinds = {}
    for s in d["damage"]:
        kinds[s["kind"]] = kinds.get(s["kind"], 0) + 1
    lines.append("damage    %s, %d of the file's bytes%s" % (
        _stretches(len(d["damage"])), d["damaged_bytes"],
        " (%s)" % ", ".join("%d %s" % (n, k) for k, n in sorted(kinds.items())) if kinds else ""))
    for s in d["damage"][:LISTED]:
        lines.append("  bytes %d-%d (%s) before packet %d" % (s["first"], s["end"], s["kind"], s["before"]))
    lines += _more(d["damage"])
    for key in ("definition_problems", "read_lines", "notes"):
        lines.append("%s %d" % (key.replace("_", " "), len(d[key])))
        lines += ["  " + line for line in d[key]]
    return "\n".join(lines)


def _more(listed):
    return ["  ... %d more (--json lists every one)" % (len(listed) - LISTED)] if len(listed) > LISTED else []
