# SPDX-License-Identifier: BSD-3-Clause
"""Items of an archive against time, one panel an item, for TMFile.plot and
`praxa plot`. matplotlib (Debian's python3-matplotlib) is imported here
only, and drawn off-screen (Agg): the command runs without a display."""
import numpy

# Shaded stretches drawn at most: an archive damaged in every packet would
# otherwise draw a patch per packet and take minutes.
MAX_SHADED = 500


def _packet_time(tm, index):
    index = min(max(index, 0), tm.length() - 1)
    return tm.get_pkt(index).unix_timestamp()


def breaks(tm):
    """The stretches to shade as (kind, first, last) in Unix seconds: damaged
    bytes and sequence gaps, each from the packet before it to the packet
    after it, at most MAX_SHADED of each."""
    if tm.length() == 0:
        return []
    out = []
    for first, end, kind, before in tm.damage()[:MAX_SHADED]:
        out.append(("damage", _packet_time(tm, before - 1), _packet_time(tm, before)))
    for apid, expected, got, index in tm.gaps()[:MAX_SHADED]:
        out.append(("gap", _packet_time(tm, index - 1), _packet_time(tm, index)))
    return out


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
    shaded = breaks(tm)
    figure = Figure(figsize=(10, 1.0 + 2.2 * len(keys)), layout="constrained")
    axes = figure.subplots(len(keys), 1, sharex=True, squeeze=False)[:, 0]
    for ax, key, s in zip(axes, keys, series):
        info = catalogue.get(key)
        name = info.name if info else str(key)
        unit = info.unit if info and info.unit else ""
        times = (s.unix_timestamp * 1e9).astype("int64").view("datetime64[ns]")
        # A short series shows its samples, which a line alone may hide (all at one time).
        ax.plot(times, s.value, linewidth=0.8, marker="." if len(s.value) < 200 else None)
        ax.set_ylabel("%s\n[%s]" % (name, unit) if unit else name, fontsize=8)
        for kind, first, last in shaded:
            ax.axvspan(numpy.datetime64(int(first * 1e9), "ns"), numpy.datetime64(int(last * 1e9), "ns"),
                       color="tab:red" if kind == "damage" else "0.6", alpha=0.3, linewidth=0)
    axes[-1].set_xlabel("UTC")
    if title:
        figure.suptitle(title, fontsize=9)
    if out is not None:
        figure.savefig(out, dpi=100)
    return figure
