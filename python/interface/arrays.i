// SPDX-License-Identifier: BSD-3-Clause
// Whole series of data items as numpy arrays (item_arrays, items_arrays) and
// the named tuples ItemArrays and ItemInfo, made in C.
// Included by python/cvekutil.i, in its order.

// ---------------------------------------------------------------- item series as arrays
// TMFile.item_arrays: one data item of a run of packets as four numpy arrays,
// each column handed over from the C++ vector it was filled in, without a
// copy. numpy is imported at the first call: importing this module stays as
// quick as it was. Before the class, so that its typemaps apply to it.
%{
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <algorithm>
#include <climits>
#include <new>
#include <optional>

#include "gselib/database/telemetrydatabase.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/interpretation/itemseries.h"
#include "gselib/packets/telemetryfile.h"

namespace {

const char* const CVEKUTIL_COLUMN = "cvekutil.column";

template <typename T>
void cvekutilDropColumn(PyObject* capsule)
{
    delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(capsule, CVEKUTIL_COLUMN));
}

// A 1-D array over the column's own buffer, which the array's base then owns.
template <typename T>
PyObject* cvekutilColumnArray(std::vector<T>& column, int type)
{
    npy_intp n = npy_intp(column.size());
    if (n == 0)
        return PyArray_SimpleNew(1, &n, type);
    auto* owned = new (std::nothrow) std::vector<T>(std::move(column));
    if (!owned)
        return PyErr_NoMemory();
    PyObject* base = PyCapsule_New(owned, CVEKUTIL_COLUMN, cvekutilDropColumn<T>);
    if (!base) {
        delete owned;
        return nullptr;
    }
    PyObject* array = PyArray_SimpleNewFromData(1, &n, type, owned->data());
    if (!array) {
        Py_DECREF(base);
        return nullptr;
    }
    // Takes the reference to base, also when it fails.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), base) < 0) {
        Py_DECREF(array);
        return nullptr;
    }
    return array;
}

// A field of a named tuple made here: its name and what it holds.
struct CvekField
{
    const char* name;
    const char* doc;
};

// A collections.namedtuple class of the module "cvekutil", made once with the
// module; pandas and _asdict know it. Rows are made in C (cvekutilNewRow),
// as tuple's own constructor makes a subclass's, not through the class's
// Python-level __new__. The class adds no slot to tuple's layout (its
// __slots__ is empty), which is checked.
PyTypeObject* cvekutilNamedTuple(const char* name, const char* doc, const CvekField* fields, Py_ssize_t n)
{
    PyObject* collections = PyImport_ImportModule("collections");
    PyObject* names = PyTuple_New(n);
    for (Py_ssize_t i = 0; names && i < n; ++i) {
        PyObject* field = PyUnicode_FromString(fields[i].name);
        if (!field)
            Py_CLEAR(names);
        else
            PyTuple_SET_ITEM(names, i, field);
    }
    PyObject* make = collections ? PyObject_GetAttrString(collections, "namedtuple") : nullptr;
    PyObject* args = names ? Py_BuildValue("(sO)", name, names) : nullptr;
    PyObject* kwargs = Py_BuildValue("{ss}", "module", "cvekutil");
    PyObject* type = make && args && kwargs ? PyObject_Call(make, args, kwargs) : nullptr;
    Py_XDECREF(kwargs);
    Py_XDECREF(args);
    Py_XDECREF(make);
    Py_XDECREF(names);
    Py_XDECREF(collections);
    if (!type)
        return nullptr;
    bool made = PyType_Check(type) && PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type), &PyTuple_Type) &&
                reinterpret_cast<PyTypeObject*>(type)->tp_basicsize == PyTuple_Type.tp_basicsize &&
                reinterpret_cast<PyTypeObject*>(type)->tp_itemsize == PyTuple_Type.tp_itemsize;
    if (!made)
        PyErr_Format(PyExc_SystemError, "collections.namedtuple made no plain tuple class for %s", name);
    PyObject* text = made ? PyUnicode_FromString(doc) : nullptr;
    made = text && PyObject_SetAttrString(type, "__doc__", text) == 0;
    Py_XDECREF(text);
    for (Py_ssize_t i = 0; made && i < n; ++i) {
        PyObject* getter = PyObject_GetAttrString(type, fields[i].name);
        PyObject* what = PyUnicode_FromString(fields[i].doc);
        made = getter && what && PyObject_SetAttrString(getter, "__doc__", what) == 0;
        Py_XDECREF(what);
        Py_XDECREF(getter);
    }
    if (!made)
        Py_CLEAR(type);
    return reinterpret_cast<PyTypeObject*>(type);
}

// A row of `type` (cvekutilNamedTuple's) with n empty places for PyTuple_SET_ITEM.
PyObject* cvekutilNewRow(PyTypeObject* type, Py_ssize_t n)
{
    return type->tp_alloc(type, n);
}

// The value column in the type it is held in: float64, int64, uint64, or str
// (a numpy str array, one copy of the texts into UCS4).
PyObject* cvekutilValueColumn(GseLib::ItemSeries& series)
{
    using Held = GseLib::ItemSeries::Held;
    switch (series.held) {
    case Held::Signed:
        return cvekutilColumnArray(series.integers, NPY_INT64);
    case Held::Unsigned:
        return cvekutilColumnArray(series.integers, NPY_UINT64);
    case Held::Doubles:
        return cvekutilColumnArray(series.values, NPY_FLOAT64);
    case Held::Texts:
        break;
    }
    std::vector<PyObject*> texts;
    texts.reserve(series.texts.size());
    Py_ssize_t widest = 1;
    bool made = true;
    for (const std::string& t : series.texts) {
        PyObject* one = PyUnicode_DecodeUTF8(t.data(), Py_ssize_t(t.size()), "surrogateescape");
        if (!one) {
            made = false;
            break;
        }
        widest = std::max(widest, PyUnicode_GET_LENGTH(one));
        texts.push_back(one);
    }
    PyObject* array = nullptr;
    if (made) {
        npy_intp n = npy_intp(texts.size());
        PyArray_Descr* type = PyArray_DescrNewFromType(NPY_UNICODE);
        if (type) {
            type->elsize = int(widest * 4);
            array = PyArray_Zeros(1, &n, type, 0); // takes the reference to type
        }
        for (npy_intp i = 0; array && i < n; ++i) {
            auto* at = reinterpret_cast<Py_UCS4*>(PyArray_GETPTR1(reinterpret_cast<PyArrayObject*>(array), i));
            if (!PyUnicode_AsUCS4(texts[size_t(i)], at, widest, 0))
                Py_CLEAR(array);
        }
    }
    for (PyObject* t : texts)
        Py_DECREF(t);
    series.texts = {};
    return array;
}

// The result's type, made with the module.
const CvekField cvekutilItemArraysFields[] = {
    {"unix_timestamp", "Unix times in seconds (float64)"},
    {"relative_timestamp", "times since t0 in seconds (float64)"},
    {"value", "values in the mode asked (float64; int64 or uint64 for integer items in RAW; str in TEXT)"},
    {"packet_index", "index of each sample's packet, as get_pkt takes it (int64)"}};
PyTypeObject* cvekutilItemArraysType = nullptr;

// The four columns as an ItemArrays.
PyObject* cvekutilItemArrays(GseLib::ItemSeries& series)
{
    if (!PyArray_API && _import_array() < 0)
        return nullptr;
    PyObject* result = cvekutilNewRow(cvekutilItemArraysType, 4);
    if (!result)
        return nullptr;
    PyObject* columns[4] = {cvekutilColumnArray(series.unixTimes, NPY_FLOAT64),
                            cvekutilColumnArray(series.relativeTimes, NPY_FLOAT64),
                            cvekutilValueColumn(series),
                            cvekutilColumnArray(series.packetIndexes, NPY_INT64)};
    bool made = true;
    for (int i = 0; i < 4; ++i) {
        made = made && columns[i];
        PyTuple_SET_ITEM(result, i, columns[i] ? columns[i] : Py_NewRef(Py_None));
    }
    if (!made) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

// A series that holds only its values (ItemSeries::timesOf): its times and
// packet indexes are read-only views of the first samples of `leader`'s
// arrays, which become read-only too (a write to one would show in the other).
PyObject* cvekutilItemArraysSharing(GseLib::ItemSeries& series, PyObject* leader)
{
    PyObject* result = cvekutilNewRow(cvekutilItemArraysType, 4);
    if (!result)
        return nullptr;
    if (!PyArray_API && _import_array() < 0)
        return nullptr;
    const Py_ssize_t n = Py_ssize_t(series.size());
    bool made = true;
    for (int i = 0; i < 4; ++i) {
        PyObject* column = nullptr;
        if (i == 2) {
            column = cvekutilValueColumn(series);
        } else {
            PyObject* whole = PyTuple_GET_ITEM(leader, i);
            if (PyArray_Check(whole)) {
                PyArray_CLEARFLAGS(reinterpret_cast<PyArrayObject*>(whole), NPY_ARRAY_WRITEABLE);
                column = PySequence_GetSlice(whole, 0, n);
            }
        }
        made = made && column;
        PyTuple_SET_ITEM(result, i, column ? column : Py_NewRef(Py_None));
    }
    if (!made) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

} // namespace
%}

%init %{
    cvekutilItemArraysType = cvekutilNamedTuple(
        "ItemArrays", "One data item's samples as numpy arrays of equal length, in packet order.",
        cvekutilItemArraysFields, 4);
    if (!cvekutilItemArraysType || PyModule_AddObjectRef(m, "ItemArrays",
                                                         reinterpret_cast<PyObject*>(cvekutilItemArraysType)) < 0)
        return NULL;
%}

namespace GseLib {
struct ItemSeries;
}

// A slice bound: None, or an integer (or an object with __index__), any
// size, as Python's slices take them; beyond 64 bits it is clamped.
%typemap(in, noblock=1) std::optional<long long> {
  if ($input != Py_None) {
    PyObject* bound = PyNumber_Index($input);
    if (!bound) {
      if (PyErr_ExceptionMatches(PyExc_TypeError))
        PyErr_SetString(PyExc_TypeError, "slice indices must be integers or None or have an __index__ method");
      SWIG_fail;
    }
    int overflow = 0;
    long long at = PyLong_AsLongLongAndOverflow(bound, &overflow);
    Py_DECREF(bound);
    if (overflow)
      at = overflow > 0 ? LLONG_MAX : LLONG_MIN;
    else if (at == -1 && PyErr_Occurred())
      SWIG_fail;
    $1 = at;
  }
}

%typemap(out, noblock=1) GseLib::ItemSeries {
  $result = cvekutilItemArrays(static_cast<GseLib::ItemSeries&>($1));
  if (!$result) SWIG_fail;
}

%feature("kwargs") cvekutil::TMFile::item_arrays;
%feature("compactdefaultargs") cvekutil::TMFile::item_arrays;
%feature("autodoc", "item_arrays(self, hkid, mode=2, start=None, stop=None) -> ItemArrays") cvekutil::TMFile::item_arrays;
%feature("docstring") cvekutil::TMFile::item_arrays "Returns every sample of data item hkid in the packets [start:stop] as
numpy arrays: ItemArrays(unix_timestamp, relative_timestamp, value,
packet_index). hkid is the item's id or its name, 'SUB_SYSTEM:NAME'
(items() lists both); one the database lacks raises KeyError. The values
are all_data(hkid, mode)'s, packet by packet: mode RAW, ENG or SCI (0, 1,
2; another raises ValueError). SCI, the default, gives the raw value of a
row without a science equation: ask ENG for its engineering value. start
and stop are read as slice bounds. An item with no packet in the range
gives empty arrays; an item decoded as text raises TypeError.

value is float64 in ENG and SCI. In RAW an item whose samples are integers
gives them exactly, as int64 (signed fields) or uint64 (unsigned ones).
Mode TEXT (3) gives a numpy str array: a text item's text, a numeric item's
discrete label of its raw value, or, where no label fits, the raw value
written as text (integers in decimal, others with six decimals); no item
raises TypeError then.

Parameters
----------
hkid : int or str
    The item's id or its name 'SUB_SYSTEM:NAME'.
mode : int, optional
    RAW, ENG, SCI (the default) or TEXT.
start, stop : int or None, optional
    Slice bounds over the packets.

Returns
-------
ItemArrays
    unix_timestamp, relative_timestamp (float64), value, packet_index (int64).

Raises
------
KeyError
    An item the database lacks.
ValueError
    Another mode.
TypeError
    A text item in RAW, ENG or SCI.
RuntimeError
    The archive was replaced by a later start-up.";

// An item by its id or by its name: the name is looked up here, so that the
// series is read by id whichever was given.
%{
namespace cvekutil {
struct ItemKey
{
    std::string name;
    int id = 0;
    bool byName = false;
};
}
%}
namespace cvekutil {
struct ItemKey;
}
%typemap(in, noblock=1) cvekutil::ItemKey hkid {
  if (PyUnicode_Check($input)) {
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize($input, &n);
    if (!text) SWIG_fail;
    $1.name.assign(text, size_t(n));
    $1.byName = true;
  } else {
    int res = SWIG_AsVal_int($input, &$1.id);
    if (!SWIG_IsOK(res)) {
      SWIG_exception_fail(SWIG_ArgError(res), "in method '" "$symname" "', argument " "$argnum" " of type 'int'");
    }
  }
}

%extend cvekutil::TMFile {
    GseLib::ItemSeries item_arrays(cvekutil::ItemKey hkid, int mode = 2, std::optional<long long> start = std::nullopt,
                                   std::optional<long long> stop = std::nullopt) const
    {
        const uint32_t id = hkid.byName ? $self->item_id(hkid.name) : $self->item_id(hkid.id);
        // item_arrays is new: it refuses a mode all_data would take by its fallbacks.
        if (mode < Gse::Raw || mode > cvekutil::TEXT_MODE)
            throw cvekutil::BadArgument("item_arrays takes mode RAW, ENG, SCI or TEXT (0, 1, 2 or 3), not " + std::to_string(mode));
        return $self->item_arrays(int(id), mode, start, stop);
    }
}

// TMFile.items_arrays: several items in one pass, a tuple of ItemArrays in
// the order asked. The ids come as a Python sequence of ints (read as
// item_arrays reads hkid) or "SUB_SYSTEM:NAME" texts.
%{
// The ids of a sequence of ints and names, each found as item_arrays finds
// its hkid (TMFile::item_id: KeyError for one the database lacks); false
// with a Python error set for what is neither.
static bool cvekutilItemIds(const cvekutil::TMFile& file, PyObject* items, std::vector<uint32_t>& ids)
{
    if (PyUnicode_Check(items) || PyBytes_Check(items)) {
        PyErr_SetString(PyExc_TypeError, "items_arrays takes a sequence of item ids or names, not one text");
        return false;
    }
    PyObject* seq = PySequence_Fast(items, "items_arrays takes a sequence of item ids or names");
    if (!seq)
        return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    ids.reserve(size_t(n));
    bool ok = true;
    try {
        for (Py_ssize_t i = 0; ok && i < n; ++i) {
            PyObject* item = PySequence_Fast_GET_ITEM(seq, i);
            if (PyUnicode_Check(item)) {
                Py_ssize_t size = 0;
                const char* name = PyUnicode_AsUTF8AndSize(item, &size);
                ok = name != nullptr;
                if (ok)
                    ids.push_back(file.item_id(std::string(name, size_t(size))));
                continue;
            }
            // As an int argument reads it: 32 bits.
            const long v = PyLong_AsLong(item);
            if (v == -1 && PyErr_Occurred()) {
                ok = false;
            } else if (v < INT_MIN || v > INT_MAX) {
                PyErr_SetString(PyExc_OverflowError, "item id out of range of an int");
                ok = false;
            } else {
                ids.push_back(file.item_id(int(v)));
            }
        }
    } catch (...) {
        Py_DECREF(seq);
        throw;
    }
    Py_DECREF(seq);
    return ok;
}
%}

%typemap(in) (PyObject* hkids) {
  $1 = $input;
}
%typemap(out) std::vector<GseLib::ItemSeries> {
  std::vector<GseLib::ItemSeries>& all = *(&$1);
  $result = PyTuple_New(Py_ssize_t(all.size()));
  if (!$result) SWIG_fail;
  for (size_t i = 0; i < all.size(); ++i) {
    const long of = all[i].timesOf;
    PyObject* one = of >= 0 && size_t(of) < i ? cvekutilItemArraysSharing(all[i], PyTuple_GET_ITEM($result, of))
                                              : cvekutilItemArrays(all[i]);
    if (!one) {
      Py_DECREF($result);
      $result = nullptr;
      SWIG_fail;
    }
    PyTuple_SET_ITEM($result, Py_ssize_t(i), one);
  }
}

%feature("kwargs") cvekutil::TMFile::items_arrays;
%feature("compactdefaultargs") cvekutil::TMFile::items_arrays;
%feature("autodoc", "items_arrays(self, hkids, mode=2, start=None, stop=None) -> tuple of ItemArrays") cvekutil::TMFile::items_arrays;
%feature("docstring") cvekutil::TMFile::items_arrays "Returns the samples of several data items in one pass over the packets:
a tuple of ItemArrays, one for each entry of hkids (item ids, or names
'SUB_SYSTEM:NAME'), each equal to item_arrays(hkid, mode, start, stop).
Items whose times and packet indexes come out the same (most items of one
packet type) share them: those arrays are read-only views of one buffer.
An id or name the database lacks raises KeyError, a mode other than RAW,
ENG, SCI or TEXT (0, 1, 2, 3) ValueError, an item decoded as text (but in
TEXT) TypeError. The value columns are typed as item_arrays' are.

Parameters
----------
hkids : sequence of int or str
    Item ids or names 'SUB_SYSTEM:NAME'.
mode : int, optional
    RAW, ENG, SCI (the default) or TEXT.
start, stop : int or None, optional
    Slice bounds over the packets.

Returns
-------
tuple of ItemArrays
    One for each entry of hkids, in their order.

Raises
------
KeyError
    An item the database lacks.
ValueError
    Another mode.
TypeError
    hkids is one text, or holds a text item outside TEXT.
RuntimeError
    The archive was replaced by a later start-up.";

%extend cvekutil::TMFile {
    std::vector<GseLib::ItemSeries> items_arrays(PyObject* hkids, int mode = 2,
                                                 std::optional<long long> start = std::nullopt,
                                                 std::optional<long long> stop = std::nullopt) const
    {
        // Refused before any look-up: the database now is another archive's.
        if ($self->archiveGeneration != GseLib::TelemetryFile::sharedCacheGeneration())
            throw std::runtime_error("TMFile belongs to an archive that a later initCVekUtil replaced.");
        std::vector<uint32_t> ids;
        if (!cvekutilItemIds(*$self, hkids, ids))
            throw cvekutil::PythonErrorSet();
        if (mode < Gse::Raw || mode > cvekutil::TEXT_MODE)
            throw cvekutil::BadArgument("items_arrays takes mode RAW, ENG, SCI or TEXT (0, 1, 2 or 3), not " + std::to_string(mode));
        return $self->items_arrays(ids, mode, start, stop);
    }
}

%pythoncode %{
ItemArrays = _cvekutil.ItemArrays
%}

// ItemInfo, the rows TMFile.items() lists (below), made in C.
%{
namespace {
const CvekField cvekutilItemInfoFields[] = {
    {"id", "the data item's id, DATA_ID (int)"},
    {"name", "SUB_SYSTEM:NAME (str), as item_arrays takes it"},
    {"unit", "the science unit (str)"},
    {"packet_type", "the type of the packets that hold it (int)"},
    {"numeric", "False for text items, which item_arrays refuses but in TEXT (bool)"},
    {"labels", "the discrete labels of its values, as '0=OFF;1=ON' (str); empty: none"}};
PyTypeObject* cvekutilItemInfoType = nullptr;

PyObject* cvekutilItemInfo(const cvekutil::ItemInfo& item)
{
    PyObject* info = cvekutilNewRow(cvekutilItemInfoType, 6);
    if (!info)
        return nullptr;
    PyObject* fields[6] = {PyLong_FromUnsignedLong(item.id),
                           PyUnicode_DecodeUTF8(item.name.data(), Py_ssize_t(item.name.size()), "surrogateescape"),
                           PyUnicode_DecodeUTF8(item.unit.data(), Py_ssize_t(item.unit.size()), "surrogateescape"),
                           PyLong_FromUnsignedLong(item.packetType), PyBool_FromLong(item.numeric),
                           PyUnicode_DecodeUTF8(item.labels.data(), Py_ssize_t(item.labels.size()), "surrogateescape")};
    bool made = true;
    for (int i = 0; i < 6; ++i) {
        made = made && fields[i];
        PyTuple_SET_ITEM(info, i, fields[i] ? fields[i] : Py_NewRef(Py_None));
    }
    if (!made)
        Py_CLEAR(info);
    return info;
}
} // namespace
%}

// TMFile.problems()'s rows (file.i): a DefinitionProblem (file, line, kind, text).
%{
const CvekField cvekutilProblemFields[] = {
    {"file", "the definitions file it stands in (str), None when it stands in none"},
    {"line", "its line in that file (int), None when it stands at no line"},
    {"kind", "'error' (a value would be wrong or missing) or 'note' (something not carried)"},
    {"text", "the line said for it on standard error (str)"}};
PyTypeObject* cvekutilProblemType = nullptr;

PyObject* cvekutilProblem(const GseLib::DefinitionProblem& p)
{
    PyObject* row = cvekutilNewRow(cvekutilProblemType, 4);
    if (!row)
        return nullptr;
    const QByteArray file = p.file.toUtf8(), text = p.text.toUtf8();
    PyObject* fields[4] = {
        p.file.isEmpty() ? Py_NewRef(Py_None) : PyUnicode_DecodeUTF8(file.data(), file.size(), "surrogateescape"),
        p.line > 0 ? PyLong_FromLongLong(p.line) : Py_NewRef(Py_None),
        PyUnicode_FromString(GseLib::DefinitionProblem::kindName(p.kind)),
        PyUnicode_DecodeUTF8(text.data(), text.size(), "surrogateescape")};
    bool made = true;
    for (int i = 0; i < 4; ++i) {
        made = made && fields[i];
        PyTuple_SET_ITEM(row, i, fields[i] ? fields[i] : Py_NewRef(Py_None));
    }
    if (!made)
        Py_CLEAR(row);
    return row;
}

// A list of them, in order; nullptr with the error set.
PyObject* cvekutilProblemList(const std::vector<GseLib::DefinitionProblem>& all)
{
    PyObject* list = PyList_New(Py_ssize_t(all.size()));
    for (size_t i = 0; list && i < all.size(); ++i) {
        PyObject* row = cvekutilProblem(all[i]);
        if (!row)
            Py_CLEAR(list);
        else
            PyList_SET_ITEM(list, Py_ssize_t(i), row);
    }
    return list;
}
%}
