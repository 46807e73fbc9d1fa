# SPDX-License-Identifier: BSD-3-Clause
"""Progress of long work on a terminal: "done of all" and the time left, on
one line rewritten in place. Silent when the stream is not a terminal (a
pipe, a file, a batch job's log), so that such output holds results only."""
import sys
import time


class Progress:
    """Progress(total, what="archives"); step() after each piece of work,
    close() at the end (or use it as a context manager)."""

    # Redraws at most this often: a terminal write per archive of a
    # thousand small ones would cost more than the reads.
    INTERVAL = 0.2

    def __init__(self, total, what="archives", stream=None, clock=time.monotonic):
        self.total, self.what, self.done = total, what, 0
        self.stream = sys.stderr if stream is None else stream
        self.clock = clock
        self.started = clock()
        self.drawn = None
        isatty = getattr(self.stream, "isatty", None)
        self.shown = bool(isatty and isatty()) and total > 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def line(self):
        """The text shown: "3/10 archives, 0:12 left" (the time left from the mean so far)."""
        text = "%d/%d %s" % (self.done, self.total, self.what)
        if 0 < self.done < self.total:
            left = (self.clock() - self.started) / self.done * (self.total - self.done)
            text += ", %d:%02d left" % divmod(int(left + 0.5), 60)
        return text

    def step(self, count=1):
        self.done += count
        if not self.shown:
            return
        now = self.clock()
        if self.drawn is None or now - self.drawn >= self.INTERVAL or self.done >= self.total:
            self.drawn = now
            self.stream.write("\r\033[K" + self.line())
            self.stream.flush()

    def close(self):
        """Clears the line, so that what follows starts at the margin."""
        if self.shown and self.drawn is not None:
            self.stream.write("\r\033[K")
            self.stream.flush()
        self.shown = False
