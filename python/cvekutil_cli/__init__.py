# SPDX-License-Identifier: BSD-3-Clause
"""The `praxa` command (also `python3 -m cvekutil`): a first look at a
telemetry archive from the shell. Exit status 0, 1 when an archive could
not be read, 2 on a usage error (an unknown item among them); every error
is one line on standard error."""
import argparse
import contextlib
import json
import os
import sys
import tempfile

EXAMPLES = """examples:
  praxa describe /data/2012-04-02-12.35.42-12345-demo/tm.tlm
  praxa describe flight/day123.bin --definitions mission.xml --json
  praxa items flight/day123.bin --definitions mission.xml
  praxa export tm.bin EQ:ADC_OHMS 2002 --mode ENG --csv out.csv
  praxa plot tm.bin EQ:ADC_OHMS EQ:THERM -o out.png

The archive's definitions come from its tm.meta and the configuration file
(INIVEK, else ~/.vekconfig.INI), or from --definitions (a definitions folder
or an XTCE document)."""

MODES = ("RAW", "ENG", "SCI")
# The library's (CMakeLists.txt's project version).
VERSION = "0.1.0"


class UsageError(Exception):
    """A usage error found after the arguments were read (an unknown item): exit 2."""


class ArchiveError(Exception):
    """An archive that could not be read: exit 1."""


class Parser(argparse.ArgumentParser):
    """argparse, with its error on one line."""

    def error(self, message):
        self.exit(2, "%s: error: %s (see %s --help)\n" % (self.prog, message, self.prog))


def _item(text):
    return int(text) if text.isdigit() else text


def _mode(text):
    """A mode's name, or its number as the module's RAW, ENG, SCI (0, 1, 2)."""
    if text.isdigit() and int(text) < len(MODES):
        return MODES[int(text)]
    if text.upper() not in MODES:
        raise argparse.ArgumentTypeError("a mode of %s (or 0, 1, 2), not %r" % (", ".join(MODES), text))
    return text.upper()


def parser(prog=None):
    p = Parser(prog=prog or "praxa", description=__doc__, epilog=EXAMPLES,
               formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--version", action="version", version="%(prog)s " + _version())
    sub = p.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def command(name, text):
        c = sub.add_parser(name, help=text, description=text, epilog=EXAMPLES,
                           formatter_class=argparse.RawDescriptionHelpFormatter)
        c.add_argument("--definitions", metavar="D", help="a definitions folder or an XTCE document")
        return c

    c = command("describe", "the mission, packet types with counts, lengths and times, gaps, damage, "
                            "definition problems")
    c.add_argument("archives", nargs="+", metavar="ARCHIVE")
    c.add_argument("--json", action="store_true", help="one JSON object an archive, one a line")
    c = command("items", "the catalogue: id, name, unit, packet type, modes")
    c.add_argument("archive", metavar="ARCHIVE")
    c.add_argument("--json", action="store_true", help="one JSON object an item, one a line")
    for name, text in (("export", "the items as CSV: time, then a column an item (as to_pandas)"),
                       ("plot", "the items against time, a panel an item, damage and gaps shaded")):
        c = command(name, text)
        c.add_argument("archive", metavar="ARCHIVE")
        c.add_argument("items", nargs="+", metavar="ITEM", type=_item, help="an id or a SUB_SYSTEM:NAME")
        c.add_argument("--mode", type=_mode, default="ENG", help="RAW, ENG (the default) or SCI; or 0, 1, 2")
        if name == "export":
            c.add_argument("--csv", metavar="OUT", help="the file to write (default: standard output)")
        else:
            c.add_argument("-o", "--output", metavar="OUT.png", required=True)
    return p


@contextlib.contextmanager
def _stderr_lines(lines):
    """What is written to file descriptor 2 inside, appended to lines: the
    library writes its warnings there, below Python."""
    sys.stderr.flush()
    saved = os.dup(2)
    with tempfile.TemporaryFile() as f:
        os.dup2(f.fileno(), 2)
        try:
            yield
        finally:
            sys.stderr.flush()
            os.dup2(saved, 2)
            os.close(saved)
            f.seek(0)
            lines.extend(line for line in f.read().decode("utf-8", "replace").splitlines() if line.strip())


def open_archive(path, definitions, lines):
    """The archive's TMFile; ArchiveError (its text on one line) where it cannot be read."""
    import cvekutil
    try:
        # Each archive's report whole: the module says a definitions warning once a process.
        cvekutil._forget_definition_warnings()
        with _stderr_lines(lines):
            return cvekutil.open_tmfile(path, definitions=definitions)
    except (OSError, ValueError, RuntimeError) as e:
        text = "; ".join(str(e).splitlines()) or type(e).__name__
        if not definitions and "tm.meta" in text:
            text += " (or give --definitions)"
        raise ArchiveError("%s: %s" % (path, text)) from e


def _some_packet(tm, path):
    """ArchiveError for a file of which no packet was read: not an archive
    of these definitions, or empty; its summary alone would pass for a read."""
    if tm.length() == 0:
        raise ArchiveError("%s: no packet read (%d bytes): not an archive of these definitions, or empty"
                           % (os.fsdecode(path), tm.file_size()))


def _series(call):
    """An item the database lacks or holds as text is the caller's mistake: a usage error."""
    try:
        return call()
    except (KeyError, TypeError) as e:
        raise UsageError(e.args[0] if e.args else str(e)) from e


def run(args, out, name):
    import cvekutil
    from cvekutil_cli.progress import Progress
    if args.command == "describe":
        from cvekutil_cli import describe
        status = 0
        with Progress(len(args.archives)) as progress:
            for path in args.archives:
                lines = []
                try:
                    tm = open_archive(path, args.definitions, lines)
                    d = describe.describe(tm, path, args.definitions, lines)
                    print(json.dumps(d) if args.json else describe.text(d), file=out)
                    _some_packet(tm, path)
                except ArchiveError as e:  # the others are described all the same
                    status = 1
                    print("%s: error: %s" % (name, e), file=sys.stderr)
                progress.step()
        return status
    tm = open_archive(args.archive, args.definitions, [])
    _some_packet(tm, args.archive)
    if args.command == "items":
        if not args.json:
            print("id\tname\tunit\ttype\tmodes", file=out)
        for i in tm.items():
            modes = list(MODES) if i.numeric else []
            if args.json:
                print(json.dumps({"id": i.id, "name": i.name, "unit": i.unit, "type": i.packet_type,
                                  "modes": modes}), file=out)
            else:
                print("%d\t%s\t%s\t%d\t%s" % (i.id, i.name, i.unit, i.packet_type, " ".join(modes) or "-"),
                      file=out)
    elif args.command == "export":
        frame = _series(lambda: export_frame(tm, args.items, getattr(cvekutil, args.mode)))
        _output(lambda: frame.to_csv(args.csv if args.csv else out), args.csv)
    else:
        figure = _series(lambda: tm.plot(args.items, None, getattr(cvekutil, args.mode)))
        _output(lambda: figure.savefig(args.output, dpi=100), args.output)
    return 0


def _output(write, path):
    """A file that cannot be written as asked (no such folder, an unknown
    picture format) is a usage error: exit 2."""
    try:
        write()
    except BrokenPipeError:
        raise
    except (OSError, ValueError) as e:
        raise UsageError("cannot write %s: %s" % (path, "; ".join(str(e).splitlines()))) from e


def export_frame(tm, items, mode):
    """to_pandas's frame; where no sample has a time, its rows by packet
    index instead (a column "packet"), the empty time column dropped."""
    frame = tm.to_pandas(items, mode)
    if len(frame) and frame.index.isna().all():
        import pandas
        # The k-th sample of an item in a packet on row (packet, k), as to_pandas by time.
        columns = []
        for key, s in zip(items, tm.items_arrays(items, mode)):
            nth = pandas.Series(s.packet_index).groupby(s.packet_index).cumcount().to_numpy()
            index = pandas.MultiIndex.from_arrays([s.packet_index, nth], names=["packet", "nth"])
            columns.append(pandas.Series(s.value, index=index, name=key))
        frame = pandas.concat(columns, axis=1).sort_index().droplevel("nth")
    return frame


def _version():
    return VERSION


def main(argv=None, prog=None):
    args = parser(prog).parse_args(argv)
    name = prog or "praxa"
    try:
        return run(args, sys.stdout, name)
    except (ArchiveError, UsageError) as e:
        print("%s: error: %s" % (name, e), file=sys.stderr)
        return 1 if isinstance(e, ArchiveError) else 2
    except BrokenPipeError:  # `praxa export ... | head`
        sys.stderr.close()
        return 0
    except (OSError, ValueError, RuntimeError) as e:  # writing the output, a value the summary cannot show
        print("%s: error: %s: %s" % (name, type(e).__name__, "; ".join(str(e).splitlines())), file=sys.stderr)
        return 1
