# SPDX-License-Identifier: BSD-3-Clause
"""Binding conventions, records and lists, without an archive: argument
texts, null and deleted instances, cvar, docstrings, slices compared with
Python's list, and a sweep of every flat function with bad arguments."""
import gc
import inspect
import random

import pytest

import cvekutil
import _cvekutil

LISTS = [(cvekutil.ListOfIntegers, lambda k: k, "int"),
         (cvekutil.ListOfFloats, lambda k: k + 0.5, "double")]


def test_cvar():
    assert (cvekutil.cvar.MIN_META_MARKER_ID, cvekutil.cvar.MAX_META_MARKER_ID) == (50000, 99999)
    for name in ("MIN_META_MARKER_ID", "MAX_META_MARKER_ID"):
        with pytest.raises(AttributeError, match="^Variable %s is read-only.$" % name):
            setattr(cvekutil.cvar, name, 1)
    assert cvekutil.cvar.MIN_META_MARKER_ID == 50000
    with pytest.raises(AttributeError, match="^Unknown C global variable 'nope'$"):
        cvekutil.cvar.nope


@pytest.mark.parametrize("cls, attr, good, bad, error, text", [
    (cvekutil.TMDatapoint, "value", 3, "x", TypeError, "in method 'TMDatapoint_value_set', argument 2 of type 'double'"),
    (cvekutil.RfStatusEntry, "start_bin", 65535, 65536, OverflowError,
     "in method 'RfStatusEntry_start_bin_set', argument 2 of type 'unsigned short'"),
    (cvekutil.RfStatusEntry, "start_bin", 0, -1, OverflowError,
     "in method 'RfStatusEntry_start_bin_set', argument 2 of type 'unsigned short'"),
    (cvekutil.MetaMarker, "metaMarkerId", -2**31, 2**31, OverflowError,
     "in method 'MetaMarker_metaMarkerId_set', argument 2 of type 'int'"),
    (cvekutil.MetaMarker, "index", 7, "5", TypeError, "in method 'MetaMarker_index_set', argument 2 of type 'int'"),
    (cvekutil.MetaMarker, "msg", "é", 5, TypeError, "in method 'MetaMarker_msg_set', argument 2 of type 'std::string const &'"),
])
def test_record_attributes(cls, attr, good, bad, error, text):
    r = cls()
    setattr(r, attr, good)
    assert getattr(r, attr) == good
    with pytest.raises(error) as e:
        setattr(r, attr, bad)
    assert str(e.value) == text
    assert getattr(r, attr) == good


def test_record_defaults_and_constructors():
    assert [getattr(cvekutil.TMDatapoint(), a) for a in ("unix_timestamp", "relative_timestamp", "value")] == [0.0] * 3
    r = cvekutil.RfStatusEntry()
    assert (r.start_bin, r.rf_amp_v, r.rf_amp_dac_v, r.aux_amp_dac_v) == (0, 0.0, 0.0, 0.0)
    m = cvekutil.MetaMarker()
    assert (m.startRelativeTimeInSecs, m.endRelativeTimeInSecs, m.metaMarkerId, m.index, m.msg) == (0.0, 0.0, 0, 0, "")
    d = cvekutil.TMDatapoint(1, 2, 3)
    assert (d.unix_timestamp, d.relative_timestamp, d.value) == (1.0, 2.0, 3.0)
    with pytest.raises(TypeError) as e:
        cvekutil.TMDatapoint(1.0, 2.0)
    assert str(e.value) == ("Wrong number or type of arguments for overloaded function 'new_TMDatapoint'.\n"
                            "  Possible C/C++ prototypes are:\n"
                            "    cvekutil::TMDatapoint::TMDatapoint()\n"
                            "    cvekutil::TMDatapoint::TMDatapoint(double,double,double)\n")
    with pytest.raises(TypeError):
        _cvekutil.new_RfStatusEntry(1)


def test_text_conversions():
    m = cvekutil.MetaMarker()
    m.msg = "Grüße"
    assert m.msg == "Grüße"
    # A str that cannot be UTF-8 is refused; nothing is stored.
    with pytest.raises(TypeError, match="in method 'MetaMarker_msg_set', argument 2"):
        m.msg = b"ab\xff".decode("utf-8", "surrogateescape")
    assert m.msg == "Grüße"


@pytest.mark.parametrize("make", [cvekutil.TMDatapoint, cvekutil.MetaMarker, cvekutil.RfStatusEntry,
                                  lambda: cvekutil.ListOfIntegers([1])])
def test_none_and_deleted_instances(make):
    obj = make()
    name = type(obj).__name__
    getter = {"TMDatapoint": "TMDatapoint_value_get", "MetaMarker": "MetaMarker_msg_get",
              "RfStatusEntry": "RfStatusEntry_start_bin_get", "ListOfIntegers": "ListOfIntegers_size"}[name]
    with pytest.raises(TypeError, match="in method '%s', argument 1 of type" % getter):
        getattr(_cvekutil, getter)(None)
    getattr(_cvekutil, "delete_" + name)(obj)
    with pytest.raises(TypeError, match="in method '%s', argument 1 of type" % getter):
        getattr(_cvekutil, getter)(obj)
    del obj
    gc.collect()  # the wrapper no longer owns the object: no second delete


def test_docstrings():
    assert _cvekutil.TMFile_get_pkt.__doc__ == ("\nTMFile_get_pkt(TMFile self, int index) -> TMPacket\n\n"
                                                "Parameters\n----------\nindex: int\n\n"
                                                "Returns the packet at the specified index.\n")
    assert _cvekutil.delete_TMFile.__doc__.strip() == "delete_TMFile(TMFile self)"
    assert _cvekutil.new_MetaMarker.__doc__.strip() == "new_MetaMarker() -> MetaMarker"
    assert _cvekutil.TMDatapoint_value_get.__doc__.strip() == "TMDatapoint_value_get(TMDatapoint self) -> double"
    assert "-> ListOfIntegers" in _cvekutil.TMPacket__raw_packet.__doc__
    doc = _cvekutil.TMPacket_get_type.__doc__
    assert "with the GSE \ncreated bit masked out." in doc
    assert _cvekutil.initCVekUtil.__doc__.rstrip().endswith(
        "This method is intended for internal use only. It initializes the underlying library as needed.")
    # Docstrings that say more end with the sentence of old, on the flat function and the method.
    for flat, method, last in (
            ("TMPacket_all_data", cvekutil.TMPacket.all_data,
             "If you want anything other than science data, use all_raw_data() or\nall_eng_data()."),
            ("TMFile_filename", cvekutil.TMFile.filename, "Returns the full path of the underlying file."),
            ("TMPacket_sclk", cvekutil.TMPacket.sclk, "Returns the FSW timestamp of this packet (a number of 100us ticks)."),
            ("TMFile_t0_in_sclk", cvekutil.TMFile.t0_in_sclk,
             "Returns the FSW timestamp (in ticks, not seconds) of the t0 packet.")):
        assert getattr(_cvekutil, flat).__doc__.endswith("\n" + last + "\n"), flat
        assert inspect.getdoc(method).endswith("\n" + last), flat
    # The module's own methods, beyond the specified ones, read in numpy style in help().
    import pydoc
    for method in (cvekutil.TMFile.item_arrays, cvekutil.TMFile.items_arrays, cvekutil.TMFile.to_pandas,
                   cvekutil.TMFile.items, cvekutil.TMFile.damage, cvekutil.TMFile.gaps, cvekutil.TMFile.__len__,
                   cvekutil.TMFile.__iter__, cvekutil.open_tmfile, cvekutil.write_definitions,
                   cvekutil.set_damage_line_limit):
        shown = pydoc.render_doc(method, renderer=pydoc.plaintext)
        assert "Returns\n    -------" in shown or "Returns\n-------" in shown, method.__name__
        takes = method.__name__.replace("TMFile_", "", 1) not in ("items", "damage", "gaps", "__len__", "__iter__")
        assert ("Parameters\n" in shown) == takes, method.__name__


# Functions documented as having no docstring: None on the flat function and
# on the class layer's method; their destructors keep the signature alone.
@pytest.mark.parametrize("cls, method", [
    ("TMPacket", "marker_id"), ("TMPacket", "tarq_marker_index"), ("TMFile", "is_time_synced"),
    ("PyMsgLogLine", "unixTime"), ("PyMsgLogLine", "relativeTime"), ("PyMsgLogLine", "msg"),
    ("PyMsgLogCache", "size"), ("PyMsgLogCache", "get"),
])
def test_methods_without_docstrings(cls, method):
    assert getattr(_cvekutil, "%s_%s" % (cls, method)).__doc__ is None
    assert getattr(getattr(cvekutil, cls), method).__doc__ is None


def test_message_log_constructors_without_docstrings():
    assert _cvekutil.new_PyMsgLogLine.__doc__ is None and _cvekutil.new_PyMsgLogCache.__doc__ is None
    assert _cvekutil.delete_PyMsgLogLine.__doc__ == "delete_PyMsgLogLine(PyMsgLogLine self)"
    assert _cvekutil.delete_PyMsgLogCache.__doc__ == "delete_PyMsgLogCache(PyMsgLogCache self)"


@pytest.mark.parametrize("cls, item, typename", LISTS)
def test_list_basics(cls, item, typename):
    L = cls([item(k) for k in (1, 2, 3)])
    assert L[-1] == item(3) and len(L) == 3 and L.size() == 3 and bool(L)
    for bad in (3, -4):
        with pytest.raises(IndexError, match="^index out of range$"):
            L[bad]
    assert list(cls(3)) == [item(0) - item(0)] * 3
    assert list(cls(2, item(7))) == [item(7)] * 2
    with pytest.raises(TypeError, match="in method '%s_append', argument 2 of type 'std::vector< %s >::value_type'"
                       % (cls.__name__, typename)):
        L.append("x")
    with pytest.raises(TypeError, match="Wrong number or type of arguments for overloaded function"):
        cls([item(1), "x"])
    assert list(cls(item(k) for k in range(3))) == [item(k) for k in range(3)]
    assert list(cls({item(5): 1}.keys())) == [item(5)]
    E = cls()
    for f, text in ((E.pop, "pop from empty container"), (E.pop_back, "pop from empty container"),
                    (E.front, "index out of range"), (E.back, "index out of range")):
        with pytest.raises(IndexError, match="^%s$" % text):
            f()


def test_int_list_limits():
    L = cvekutil.ListOfIntegers()
    with pytest.raises(OverflowError):
        L.append(2**31)
    L.append(True)
    assert list(L) == [1]


@pytest.mark.parametrize("cls, item, typename", LISTS)
def test_slices_match_python_lists(cls, item, typename):
    rng = random.Random(8)
    for case in range(300):
        n = rng.randint(0, 8)
        ref = [item(k) for k in range(n)]
        L = cls(ref)
        i, j = rng.randint(-10, 10), rng.randint(-10, 10)
        step = rng.choice([None, 1, 2, 3, -1, -2, -3])
        s = slice(i, j, step)
        assert list(L[s]) == ref[s], (case, s)
        new = [item(100 + k) for k in range(rng.randint(0, 4))]
        try:
            ref[s] = new
            expected = None
        except ValueError as e:
            expected = e
        if expected is None:
            L[s] = new
            assert list(L) == ref, (case, s, new)
        else:
            with pytest.raises(ValueError):
                L[s] = new
        ref2 = list(L)
        del ref2[s]
        del L[s]
        assert list(L) == ref2, (case, s)
    with pytest.raises(ValueError, match="slice step cannot be zero"):
        cls([item(1)])[::0]


def test_extended_slice_sizes():
    L = cvekutil.ListOfIntegers(range(6))
    assert len(L[::2]) == 3
    with pytest.raises(ValueError, match="^attempt to assign sequence of size 2 to extended slice of size 3$"):
        L[::2] = [1, 2]
    L[0:2] = [9, 9, 9, 9, 9]
    assert len(L) == 9


def test_record_views_keep_their_list():
    L = cvekutil.ListOfRfStatusEntrys(2)
    e = L[1]
    del L
    gc.collect()
    e.start_bin = 12
    assert e.__swig_container is not None
    L2 = e.__swig_container
    assert L2[1].start_bin == 12
    with pytest.raises(ValueError, match="^invalid null reference in method"):
        L2.append(None)
    with pytest.raises(ValueError, match="^invalid null reference in method"):
        L2[0] = None
    popped = L2.pop()
    assert popped.start_bin == 12 and len(L2) == 1


def test_iteration():
    L = cvekutil.ListOfTMDatapoints([cvekutil.TMDatapoint(k, k, k) for k in range(3)])
    it = L.iterator()
    assert [it.next().value for _ in range(3)] == [0.0, 1.0, 2.0]
    with pytest.raises(StopIteration):
        it.next()
    M = cvekutil.ListOfMetaMarkers(2)
    assert [m.msg for m in M] == ["", ""]


# Values no flat function may turn into a crash.
BAD = [None, -1, 1.5, "x", object(), cvekutil.TMDatapoint(), -2**70]


def test_sweep_every_flat_function():
    dead = cvekutil.MetaMarker()
    _cvekutil.delete_MetaMarker(dead)
    for name in sorted(dir(_cvekutil)):
        f = getattr(_cvekutil, name)
        if not callable(f) or name.startswith("_") or name.endswith("swigregister") \
                or name.endswith("swiginit") or name.startswith("SWIG_"):
            continue
        if name.startswith("delete_"):
            continue  # deleting stand-ins is covered above
        for args in [(), (dead,)] + [(b,) for b in BAD] + [(b, b) for b in BAD] + [(dead, b) for b in BAD]:
            # initCVekUtil ends the process for a missing file, so: non-str only.
            if name == "initCVekUtil" and (not args or any(isinstance(a, str) for a in args)) or \
                    name.startswith("new_") and not args:
                continue
            try:
                f(*args)
            except (TypeError, ValueError, OverflowError, IndexError, RuntimeError, AttributeError,
                    SystemError, StopIteration, NotImplementedError):
                pass


def test_iterator_copies_move_both_ways():
    L = cvekutil.ListOfIntegers([1, 2, 3])
    assert (L.end() - 1).value() == 3
    it = L.iterator()
    it.next()
    assert it.copy().previous() == 1
    with pytest.raises(StopIteration):
        L.iterator().copy().previous()
    assert L.rbegin().copy().value() == 3 and (L.rend() - 1).value() == 1
    assert L.end() - L.begin() == 3 and L.begin().distance(L.end()) == 3


def test_moved_iterators_are_the_same_object():
    # incr, decr and advance answer with the iterator itself, so a chain on a
    # temporary reads a live iterator (it was read after its deletion).
    L = cvekutil.ListOfIntegers([1, 2, 3, 4])
    assert L.iterator().incr().value() == 2
    assert L.begin().advance(2).value() == 3
    assert L.end().decr().value() == 4
    assert L.begin().incr(3).decr(2).value() == 2
    it = L.iterator()
    assert it.incr(2) is it and it.advance(-1) is it and it.value() == 2
    with pytest.raises(StopIteration):
        it.decr(2)
    # += and -= move the iterator in place: every name bound to it sees the move.
    it = alias = L.iterator()
    it += 3
    assert it is alias and alias.value() == 4
    it -= 3
    assert alias.value() == 1 and L.end().__isub__(2).value() == 3


def test_bare_iterators_keep_their_list():
    R = cvekutil.ListOfRfStatusEntrys(3)
    R[2].start_bin = 9
    end = R.end()
    first = R.begin().copy()
    del R
    gc.collect()
    assert (end - 1).value().start_bin == 9
    assert first.value().start_bin == 0
    L = cvekutil.ListOfIntegers([4, 5])
    pos = L.insert(L.begin(), 3)
    del L
    gc.collect()
    assert [pos.value(), (pos + 1).value(), (pos + 2).value()] == [3, 4, 5]


def test_iterators_of_different_kinds():
    # Kept as SWIG has them: comparisons answer, measuring refuses.
    a, b = cvekutil.ListOfIntegers([1]), cvekutil.ListOfFloats([1.0])
    assert (a.begin() == b.begin()) is False and (a.begin() != b.begin()) is True
    assert (a.begin() == a.rbegin()) is False
    with pytest.raises(TypeError):
        a.begin() - b.begin()
    for f in (a.begin().equal, a.begin().distance):
        with pytest.raises(ValueError, match="^bad iterator type$"):
            f(b.begin())
