// SPDX-License-Identifier: BSD-3-Clause
// The telemetry file: TMFile, open_tmfile, its damage and its item catalogue.
// Included by python/cvekutil.i, in its order.

// ---------------------------------------------------------------- telemetry file
// A packet index as Python's sequences take one: any object with __index__,
// so an ItemArrays' packet_index (numpy int64) passes as it is. Otherwise
// (too large, no integer) the usual errors and texts.
%typemap(in, noblock=1, fragment="SWIG_AsVal_int") int index (PyObject* whole = 0, int ecode = 0) {
  whole = PyNumber_Index($input);
  if (!whole)
    PyErr_Clear();
  ecode = SWIG_AsVal_int(whole ? whole : $input, &$1);
  Py_XDECREF(whole);
  if (!SWIG_IsOK(ecode)) {
    SWIG_exception_fail(SWIG_ArgError(ecode), "in method '" "$symname" "', argument " "$argnum"" of type '" "$type""'");
  }
}

namespace cvekutil {
class TMFile {
public:
    TMFile(std::string filename);
    %feature("docstring") filename "The path as it was given (bytes that are not UTF-8 as os.fsdecode puts them).\nReturns the full path of the underlying file.";
    std::string filename() const;
    %feature("docstring") absolute_directory "Returns the full path of the directory that contains this TMFile.";
    std::string absolute_directory() const;
    %feature("docstring") directory_string "Returns this TID's directory name, typically something like\n'2012-04-02-12.35.42-12345-testname'";
    std::string directory_string() const;
    %feature("docstring") get_mcal_filename "Returns the filename of the mass calibration file that applies to this TMFile.";
    std::string get_mcal_filename() const;
    %feature("docstring") file_size "Return the size of the underlying file, in bytes.";
    long long file_size() const;
    %feature("docstring") tid "Returns the Telemetry ID of this TMFile.";
    int tid() const;
    %feature("docstring") length "Returns the number of packets in this TMFile.";
    int length() const;
    %feature("docstring") exists "Returns True if the underlying file exists, and False otherwise.";
    bool exists() const;
    %feature("docstring") model "Returns this TID's model ('ETU', 'FM', 'FM_SPARE') etc.";
    std::string model() const;
    %feature("docstring") get_pkt "Returns the packet at the specified index.";
    cvekutil::TMPacket get_pkt(int index) const;
    %feature("docstring") t0_in_unix_time "Returns the Unix time (a number of seconds) of the t0 packet.";
    double t0_in_unix_time() const;
    %feature("docstring") t0_in_sclk "A signed 32-bit value: equal to the t0 packet's sclk() (see TMPacket.sclk)\nonly below 2^31.\nReturns the FSW timestamp (in ticks, not seconds) of the t0 packet.";
    int t0_in_sclk() const;
    %feature("docstring") get_meta_markers "Returns a list of this TMFile's meta markers.";
    std::vector<KorGse::MetaMarker> get_meta_markers() const;
    %feature("noautodoc") is_time_synced;
    bool is_time_synced() const;
};
}
%clear int index;

// A TMFile is a sequence of its packets: len(tm) and `for packet in tm`,
// each packet made when reached. A DataFrame of items for pandas users.
%extend cvekutil::TMFile {
    %feature("autodoc", "__len__(TMFile self) -> int") __len__;
    %feature("docstring") __len__ "The number of packets, as length().\n\nReturns\n-------\nint\n    The packets of the archive.";
    int __len__() const { return $self->length(); }
    %pythoncode %{
    def __iter__(self):
        """The packets in order, as get_pkt(0), get_pkt(1) ... makes them.

        Returns
        -------
        iterator of TMPacket
            Each packet made when reached."""
        return (self.get_pkt(i) for i in range(self.length()))

    def to_pandas(self, hkids, mode=ENG, start=None, stop=None, labels=False):
        """A pandas DataFrame of the items hkids (ids or 'SUB_SYSTEM:NAME'
        names, or one of them) in the packets [start:stop]: one column per
        item, named as given, holding its values in mode (ENG by default);
        indexed by UTC time, datetime64[ns], named 'utc'. Each item's samples
        stand at their own times, NaN where an item has no sample; samples
        of one item at one time keep their order, on rows of their own. The
        rows are in time order. Read in one pass (items_arrays).

        Parameters
        ----------
        labels : bool, optional
            True: an item with discrete labels comes as a pandas categorical
            of its labels, a text item as its texts (item_arrays' TEXT);
            the others as mode gives them.

        Returns
        -------
        pandas.DataFrame
            Integer items in RAW keep int64 or uint64 (pandas' Int64 or
            UInt64 where an item has no sample on some rows).

        Raises
        ------
        KeyError
            An item the database lacks.
        TypeError
            A text item without labels=True."""
        import numpy
        import pandas
        keys = list(hkids) if hasattr(hkids, "__iter__") and not isinstance(hkids, (str, bytes)) else [hkids]
        worded = set()
        if labels:
            info = {}
            for item in self.items():
                info[item.id] = info[item.name] = item
            worded = {k for k, key in enumerate(keys)
                      if key in info and (not info[key].numeric or info[key].labels)}
        numbers = self.items_arrays([key for k, key in enumerate(keys) if k not in worded], mode, start, stop)
        words = self.items_arrays([key for k, key in enumerate(keys) if k in worded], TEXT, start, stop)
        numbers, words = iter(numbers), iter(words)
        times, nths, values = [], [], []
        for k in range(len(keys)):
            series = next(words) if k in worded else next(numbers)
            # Whole seconds and their fraction apart: a time times 1e9 in one
            # double is ~1.3e18, past 2**53, off by up to 128 ns and merging
            # times 238 ns apart.
            # A sample without a time (NaN) stands at NaT, first.
            timed = numpy.isfinite(series.unix_timestamp)
            seconds = numpy.where(timed, series.unix_timestamp, 0.0)
            whole = numpy.floor(seconds)
            ns = numpy.where(timed, whole.astype("int64") * 1000000000 + numpy.rint(
                (seconds - whole) * 1e9).astype("int64"), numpy.iinfo("int64").min)
            # The k-th sample of an item at one time goes to row (time, k).
            order = numpy.argsort(ns, kind="stable")
            ns = ns[order]
            starts = numpy.flatnonzero(numpy.r_[True, ns[1:] != ns[:-1]])
            times.append(ns)
            nths.append(numpy.arange(len(ns)) - numpy.repeat(starts, numpy.diff(numpy.r_[starts, len(ns)])))
            values.append(series.value[order])
        # The rows: every (time, k) of any item, once, in order; each item's
        # samples placed on theirs, NaN elsewhere (numpy, not a pandas join).
        ns, nth = numpy.concatenate(times or [[]]).astype("int64"), numpy.concatenate(nths or [[]])
        order = numpy.lexsort((nth, ns))
        new = numpy.r_[True, (numpy.diff(ns[order]) != 0) | (numpy.diff(nth[order]) != 0)][:len(ns)]
        row = numpy.empty(len(ns), "int64")
        row[order] = numpy.cumsum(new) - 1
        rows = int(new.sum())
        columns, at = {}, 0
        for i, value in enumerate(values):
            place, at = row[at:at + len(value)], at + len(value)
            if len(value) == rows:
                columns[i] = value[numpy.argsort(place)]
            elif value.dtype.kind in "iu":
                # No NaN in an integer: a masked array keeps every bit.
                full, missing = numpy.zeros(rows, value.dtype), numpy.ones(rows, bool)
                full[place], missing[place] = value, False
                columns[i] = pandas.arrays.IntegerArray(full, missing)
            elif value.dtype.kind == "U":
                columns[i] = numpy.full(rows, None, object)
                columns[i][place] = value
            else:
                columns[i] = numpy.full(rows, numpy.nan, numpy.result_type(value.dtype, numpy.float64))
                columns[i][place] = value
            if i in worded and info[keys[i]].labels:
                columns[i] = pandas.Categorical(columns[i])
        index = pandas.DatetimeIndex(ns[order][new].view("datetime64[ns]"), name="utc")
        frame = pandas.DataFrame(columns, index=index)
        frame.columns = pandas.Index(keys)
        return frame
    %}
}

// ---------------------------------------------------------------- opening an archive
// open_tmfile: the start-up of initCVekUtil that raises where initCVekUtil ends
// the process, then the archive's TMFile. The flat function takes the path's
// bytes only; open_tmfile (below) makes them from a str or a path-like object.
%typemap(in, noblock=1) const std::string& archivePath (std::string temp) {
  if (!PyBytes_Check($input)) {
    SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum" " of type 'bytes'");
  }
  temp.assign(PyBytes_AS_STRING($input), size_t(PyBytes_GET_SIZE($input)));
  $1 = &temp;
}
%typemap(freearg) const std::string& archivePath "";
%apply const std::string& archivePath { const std::string& definitionsPath };
%init %{
    cvekutilStartupError = PyErr_NewExceptionWithDoc(
        "cvekutil.StartupError",
        "An archive open_tmfile cannot start on: its tm.meta, configuration group or mission.",
        PyExc_RuntimeError, NULL);
    if (!cvekutilStartupError || PyModule_AddObjectRef(m, "StartupError", cvekutilStartupError) < 0)
        return NULL;
%}
%newobject cvekutil::openTmFile;
%newobject cvekutil::openTmFileWith;
%rename(_open_tmfile) cvekutil::openTmFile;
%rename(_open_tmfile_with) cvekutil::openTmFileWith;
%rename(_set_damage_line_limit) cvekutil::setDamageLineLimit;
%rename(_write_definitions) cvekutil::writeDefinitions;
%typemap(out) std::vector<GseLib::DefinitionProblem> {
    $result = cvekutilProblemList($1);
    if (!$result)
        SWIG_fail;
}
%rename(_forget_definition_warnings) cvekutil::forgetDefinitionWarnings;
namespace cvekutil {
TMFile* openTmFile(const std::string& archivePath, const std::string& definitionsPath);
TMFile* openTmFileWith(const std::string& archivePath, const std::string& definitionsPath, int timeForm,
                       const std::string& timeNames, long long finePerSecond, const std::string& epoch,
                       long long packetPrefix);
void setDamageLineLimit(size_t limit);
void forgetDefinitionWarnings();
std::vector<GseLib::DefinitionProblem> writeDefinitions(const std::string& archivePath,
                                                        const std::string& definitionsPath, bool onlySound);
}

%pythoncode %{
StartupError = _cvekutil.StartupError


def _named_time(time):
    # open_tmfile's time: the form, the names one a line, fine counts per second, the epoch.
    if not isinstance(time, dict):
        raise TypeError("open_tmfile() argument 'time' must be a dict, not %s" % type(time).__name__)
    known = {"cds", "coarse", "fine", "fine_per_second", "epoch"}
    if set(time) - known:
        raise ValueError("open_tmfile() time takes the keys %s, not %s"
                         % (", ".join(sorted(known)), ", ".join(sorted(map(str, set(time) - known)))))
    if ("cds" in time) == ("coarse" in time):
        raise ValueError("open_tmfile() time names either 'cds' or 'coarse'")
    if "epoch" not in time:
        raise ValueError("open_tmfile() time needs its 'epoch' (ISO 8601, UTC)")
    if "cds" in time:
        names = [time["cds"]] if isinstance(time["cds"], str) else list(time["cds"])
        form, per_second = 1, 0
    else:
        names = [time["coarse"]] + ([time["fine"]] if time.get("fine") is not None else [])
        form, per_second = 2, _operator.index(time.get("fine_per_second", 0))
    if not all(isinstance(n, str) and n and "\n" not in n for n in names):
        raise TypeError("open_tmfile() time names items by str")
    return form, "\n".join(names), per_second, str(time["epoch"])


def open_tmfile(path, definitions=None, time=None, packet_prefix=None, strict=False):
    """Starts the library on the archive at path (str, bytes or os.PathLike)
    and returns its TMFile. Where initCVekUtil ends the process it raises,
    with initCVekUtil's line as its message: FileNotFoundError (no such
    file), IsADirectoryError (a folder), ValueError (another file that is
    not a regular one, or a path whose bytes are not UTF-8 where no
    /proc/self/fd alias can reach them),
    StartupError (tm.meta, configuration group or mission); the lines the
    start-up wrote to standard error about it follow that line in the
    message. The archive opened before then stays open. A definition that
    cannot be read raises RuntimeError and leaves no archive open.
    definitions (a definitions folder or an XTCE .xml document) reads the
    archive as the mission of one's own from those alone, where it lies.
    strict=True raises DefinitionError (a StartupError) when the definitions
    or the read said a mistake (TMFile.problems(), kind 'error'); the archive
    is open all the same, its TMFile the error's tmfile.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The archive.
    definitions : str, bytes or os.PathLike, optional
        A definitions folder or an XTCE document.
    time : dict, optional
        The items that time the packets where the definitions time none
        (definitions needed): {"cds": (days, ms[, us]), "epoch": iso} or
        {"coarse": name, "fine": name, "fine_per_second": n, "epoch": iso}.
        Names as items() gives them, or an item's own NAME, which then
        names it in every packet type that has it.
    packet_prefix : int, optional
        Bytes of a record header before each packet (definitions needed),
        stepped over and kept with the packet's record. None: as the
        definitions folder's packet_prefix.txt says, else 0.
    strict : bool, optional
        Raise DefinitionError when TMFile.problems() holds an error.

    Returns
    -------
    TMFile
        The archive's.

    Raises
    ------
    FileNotFoundError, IsADirectoryError, StartupError
        As said above.
    DefinitionError
        strict=True and the definitions or the read said a mistake.
    ValueError, TypeError
        A time or prefix that does not read, or a time that names no packet
        type's items."""
    if not isinstance(path, (str, bytes)) and not hasattr(type(path), "__fspath__"):
        raise TypeError("open_tmfile() argument 'path' must be str, bytes or os.PathLike, not %s"
                        % type(path).__name__)
    raw = _os.fsencode(path)
    if b"\0" in raw:
        raise ValueError("open_tmfile() argument 'path' holds a null byte")
    named = b"" if definitions is None else _os.fsencode(definitions)
    if time is None and packet_prefix is None:
        tm = _open_tmfile(raw, named)
    else:
        prefix = -1 if packet_prefix is None else _operator.index(packet_prefix)
        if packet_prefix is not None and prefix < 0:
            raise ValueError("open_tmfile() argument 'packet_prefix' is a byte count, not %d" % prefix)
        tm = _open_tmfile_with(raw, named, *(_named_time(time) if time is not None else (0, "", 0, "")), prefix)
    if strict:
        problems = tm.problems()
        if any(p.kind == "error" for p in problems):
            raise DefinitionError(problems, tm)
    return tm


def write_definitions(xtce, folder, strict=False):
    """Writes the XTCE document's definitions as a definitions folder
    (tmdb.txt, tm_packet_types.txt, clocks.txt) to edit; open_tmfile reads
    the folder as it reads the document.

    Parameters
    ----------
    xtce : str, bytes or os.PathLike
        The XTCE document.
    folder : str, bytes or os.PathLike
        Where to write; made when absent.
    strict : bool, optional
        Raise DefinitionError, writing nothing, when the document holds a
        mistake (a problem of kind 'error').

    Returns
    -------
    list
        The document's mistakes and notes as DefinitionProblem, as its open
        says them: the folder has no place for them, and a container left
        out for a mistake is absent from it.

    Raises
    ------
    RuntimeError
        The document cannot be read or a file cannot be written.
    DefinitionError
        strict=True and the document holds a mistake."""
    problems = _write_definitions(_os.fsencode(xtce), _os.fsencode(folder), bool(strict))
    if strict and any(p.kind == "error" for p in problems):
        raise DefinitionError(problems)
    return problems


def set_damage_line_limit(limit=100):
    """Lines of each kind (Skipped ..., Invalid header ...) that a start-up's
    read of a damaged archive writes to standard error; then one line says
    how many were not shown (TMFile.damage() holds every damaged stretch).
    None shows every line. Applies from the next start-up on.

    Parameters
    ----------
    limit : int or None, optional
        Lines of each kind, from 1; None for every line.

    Returns
    -------
    None

    Raises
    ------
    ValueError
        A count below 1."""
    if limit is None:
        limit = 0
    elif _operator.index(limit) < 1:
        raise ValueError("set_damage_line_limit() takes a count from 1, or None for every line")
    _set_damage_line_limit(_operator.index(limit))
%}

// ---------------------------------------------------------------- damage record
// TMFile.damage(): the archive's damaged stretches, a list of tuples (first
// byte, end, kind, index of the packet it stands before), built in C.
namespace cvekutil {
%extend TMFile {
    %feature("autodoc", "damage(TMFile self) -> list") damage;
    %feature("docstring") damage "Returns the damaged stretches of the archive read, as a list of tuples\n(first byte, end, kind, index of the packet it stands before).\n\nReturns\n-------\nlist of tuple\n    (int, int, str, int) per stretch, in file order (by first byte). A claim\n    past the end of the file (claim_past_end) runs past it, over the\n    stretches after it.\n\nRaises\n------\nRuntimeError\n    No archive is open, or a later start-up replaced it.";
    PyObject* damage() const {
        // The cache keeps them in the order said: the stretch a finished read decides at its end
        // comes after the claims found inside it.
        std::vector<GseLib::DamagedStretch> stretches = $self->damage();
        std::stable_sort(stretches.begin(), stretches.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        PyObject* list = PyList_New(Py_ssize_t(stretches.size()));
        for (size_t i = 0; list && i < stretches.size(); ++i) {
            const GseLib::DamagedStretch& s = stretches[i];
            PyObject* t = Py_BuildValue("(LLsn)", (long long)s.first, (long long)s.end,
                                        GseLib::DamagedStretch::kindName(s.kind), Py_ssize_t(s.before));
            if (!t)
                Py_CLEAR(list);
            else
                PyList_SET_ITEM(list, Py_ssize_t(i), t);
        }
        return list;
    }
}
}

// TMFile.gaps(): the listed types' sequence-count gaps, a list of tuples
// (apid, expected, got, packet index), built in C.
namespace cvekutil {
%extend TMFile {
    %feature("autodoc", "gaps(TMFile self) -> list") gaps;
    %feature("docstring") gaps "Returns the gaps in the sequence counts (modulo 16384) of the packet types the\ndefinitions list, as a list of tuples (apid, expected, got, packet index).\n\nReturns\n-------\nlist of tuple\n    (int, int, int, int) per gap, in packet order.\n\nRaises\n------\nRuntimeError\n    No archive is open, or a later start-up replaced it.";
    PyObject* gaps() const {
        const std::vector<GseLib::TelemetryCache::SequenceGap> gaps = $self->gaps();
        PyObject* list = PyList_New(Py_ssize_t(gaps.size()));
        for (size_t i = 0; list && i < gaps.size(); ++i) {
            const GseLib::TelemetryCache::SequenceGap& g = gaps[i];
            PyObject* t = Py_BuildValue("(iiin)", g.apid, g.expected, g.got, Py_ssize_t(g.index));
            if (!t)
                Py_CLEAR(list);
            else
                PyList_SET_ITEM(list, Py_ssize_t(i), t);
        }
        return list;
    }
}
}

// ---------------------------------------------------------------- item catalogue
// TMFile.items(): every row of the archive's database as an ItemInfo (id,
// name, unit, packet_type, numeric), a named tuple whose rows are made in C, by id.
%init %{
    cvekutilItemInfoType = cvekutilNamedTuple("ItemInfo", "One row of the archive's telemetry database.",
                                              cvekutilItemInfoFields, 6);
    if (!cvekutilItemInfoType || PyModule_AddObjectRef(m, "ItemInfo", reinterpret_cast<PyObject*>(cvekutilItemInfoType)) < 0)
        return NULL;
%}
namespace cvekutil {
%extend TMFile {
    %feature("autodoc", "items(TMFile self) -> list") items;
    %feature("docstring") items "Returns every data item of the archive's database, by id, as ItemInfo\n(id, name, unit, packet_type, numeric, labels): name is 'SUB_SYSTEM:NAME', as\nitem_arrays takes it.\n\nReturns\n-------\nlist of ItemInfo\n    One per row, by id.\n\nRaises\n------\nRuntimeError\n    No archive is open, or a later start-up replaced it.";
    PyObject* items() const {
        const std::vector<cvekutil::ItemInfo> all = $self->items();
        PyObject* list = PyList_New(Py_ssize_t(all.size()));
        for (size_t i = 0; list && i < all.size(); ++i) {
            PyObject* info = cvekutilItemInfo(all[i]);
            if (!info)
                Py_CLEAR(list);
            else
                PyList_SET_ITEM(list, Py_ssize_t(i), info);
        }
        return list;
    }
}
}

%pythoncode %{
ItemInfo = _cvekutil.ItemInfo
%}

// ---------------------------------------------------------------- definition problems
// TMFile.problems(): the definitions' mistakes and notes as DefinitionProblem
// (file, line, kind, text), named tuples made in C, in the order said.
%init %{
    cvekutilProblemType = cvekutilNamedTuple("DefinitionProblem", "A mistake or a note of the archive's definitions.",
                                             cvekutilProblemFields, 4);
    if (!cvekutilProblemType ||
        PyModule_AddObjectRef(m, "DefinitionProblem", reinterpret_cast<PyObject*>(cvekutilProblemType)) < 0)
        return NULL;
%}
namespace cvekutil {
%extend TMFile {
    %feature("autodoc", "problems(TMFile self) -> list") problems;
    %feature("docstring") problems "Returns the mistakes and notes of the archive's definitions, then those its read\nsaid, in order, as DefinitionProblem (file, line, kind, text): text is the line\nwritten to standard error, kind 'error' or 'note'.";
    PyObject* problems() const {
        return cvekutilProblemList($self->problems());
    }
}
}

%pythoncode %{
DefinitionProblem = _cvekutil.DefinitionProblem


class DefinitionError(StartupError):
    """Definitions with a mistake, raised by open_tmfile(..., strict=True):
    its problems attribute holds every DefinitionProblem, errors and notes;
    tmfile the archive opened all the same (None from write_definitions)."""

    def __init__(self, problems, tmfile=None):
        self.problems = list(problems)
        self.tmfile = tmfile
        errors = [p.text for p in self.problems if p.kind == "error"]
        super().__init__("%d mistake%s in the definitions: %s" % (len(errors), "" if len(errors) == 1 else "s",
                                                                  "; ".join(errors)))
%}
