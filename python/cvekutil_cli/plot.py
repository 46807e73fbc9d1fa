# SPDX-License-Identifier: BSD-3-Clause
"""Items of an archive against time, one panel an item, for TMFile.plot and
`praxa plot`. matplotlib (Debian's python3-matplotlib) is imported here
only, and drawn off-screen (Agg): the command runs without a display."""
import numpy

# Shaded spans drawn at most of each kind, after touching stretches are
# merged: an archive damaged in every other packet would otherwise draw a
# patch per packet and take minutes. The figure says what was left out.
MAX_SHADED = 500
COLOURS = {"damage": "tab:red", "gap": "0.6"}


# Past this many samples a panel draws each of ENVELOPE stretches of
# consecutive samples as its least and greatest value at the stretch's
# start: the same picture at 1000 pixels across, drawn in a tenth of the
# time of a million points (bench/bench_praxa.py).
ENVELOPE = 4000


def envelope(x, y):
    """x and y thinned to the least and greatest y of each of ENVELOPE
    stretches, in order; as they are when short."""
    if len(y) <= 4 * ENVELOPE:
        return x, y
    starts = numpy.linspace(0, len(y), ENVELOPE, endpoint=False).astype("int64")
    low, high = numpy.minimum.reduceat(y, starts), numpy.maximum.reduceat(y, starts)
    return numpy.repeat(x[starts], 2), numpy.column_stack((low, high)).ravel()


def breaks(tm):
    """The spans to shade as (kind, first packet, last packet), and the
    count of spans left out: damaged bytes and sequence gaps, each from the
    packet before it to the packet after it, those that touch as one span,
    at most MAX_SHADED of each kind."""
    last = tm.length() - 1
    if last < 0:
        return [], 0
    out, cut = [], 0
    for kind, at in (("damage", [d[3] for d in tm.damage()]), ("gap", [g[3] for g in tm.gaps()])):
        spans = []
        for first, end in sorted((max(i - 1, 0), min(i, last)) for i in at):
            if spans and first <= spans[-1][1] + 1:
                spans[-1][1] = max(spans[-1][1], end)
            else:
                spans.append([first, end])
        cut += max(len(spans) - MAX_SHADED, 0)
        out += [(kind, first, end) for first, end in spans[:MAX_SHADED]]
    return out, cut


def _axis(tm, series):
    """x of the samples and of a packet: UTC time, or the packet's index
    where the archive's packets have no time (a mission without a time item)."""
    timed = any(numpy.isfinite(s.unix_timestamp).any() for s in series)
    if not timed:
        return (lambda s: s.packet_index), (lambda i: i), "packet"

    def utc(seconds):
        return numpy.where(numpy.isfinite(seconds), seconds * 1e9, numpy.nan).astype("datetime64[ns]")

    return (lambda s: utc(s.unix_timestamp)), (lambda i: utc(numpy.float64(tm.get_pkt(i).unix_timestamp()))), "UTC"


def plot_items(tm, hkids, mode, out=None, title=None):
    """Draws hkids (ids or names, or one of them) in mode against UTC time,
    one panel each labelled with the item's name and unit; damaged stretches
    shaded red, sequence gaps grey. Writes out (a PNG path) when given;
    returns the matplotlib Figure."""
    import matplotlib
    if matplotlib.get_backend().lower() != "agg":
        matplotlib.use("Agg")
    from matplotlib.figure import Figure

    keys = list(hkids) if hasattr(hkids, "__iter__") and not isinstance(hkids, (str, bytes)) else [hkids]
    catalogue = {}
    for info in tm.items():
        catalogue[info.id] = catalogue[info.name] = info
    series = tm.items_arrays(keys, mode)
    x_of, x_at, xlabel = _axis(tm, series)
    spans, cut = breaks(tm)
    shaded = [(kind, x_at(first), x_at(last)) for kind, first, last in spans]
    figure = Figure(figsize=(10, 1.0 + 2.2 * len(keys)), layout="constrained")
    axes = figure.subplots(len(keys), 1, sharex=True, squeeze=False)[:, 0]
    for ax, key, s in zip(axes, keys, series):
        info = catalogue.get(key)
        name = info.name if info else str(key)
        unit = info.unit if info and info.unit else ""
        # A short series shows its samples, which a line alone may hide (all at one time).
        # In time order (stable), as export: packets are not always written in it.
        x = x_of(s)
        order = numpy.argsort(x, kind="stable")
        ax.plot(*envelope(x[order], s.value[order]), linewidth=0.8, marker="." if len(s.value) < 200 else None)
        ax.set_ylabel("%s\n[%s]" % (name, unit) if unit else name, fontsize=8)
        for kind, first, last in shaded:
            ax.axvspan(first, last, color=COLOURS[kind], alpha=0.3, linewidth=0)
    axes[-1].set_xlabel(xlabel)
    kinds = sorted({kind for kind, _, _ in shaded})
    if kinds:
        from matplotlib.patches import Patch
        axes[0].legend(handles=[Patch(color=COLOURS[k], alpha=0.3, label=k) for k in kinds], loc="upper right",
                       fontsize=7)
    if cut:
        figure.text(0.01, 0.005, "%d more spans of damage or gaps not shaded" % cut, fontsize=7)
    if title:
        figure.suptitle(title, fontsize=9)
    if out is not None:
        figure.savefig(out, dpi=100)
    return figure
