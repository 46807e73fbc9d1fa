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

// The result's type, a named tuple made in C (no Python-level class, nothing
// imported for it), made with the module.
PyStructSequence_Field cvekutilItemArraysFields[] = {
    {const_cast<char*>("unix_timestamp"), const_cast<char*>("Unix times in seconds (float64)")},
    {const_cast<char*>("relative_timestamp"), const_cast<char*>("times since t0 in seconds (float64)")},
    {const_cast<char*>("value"), const_cast<char*>("values in the mode asked (float64)")},
    {const_cast<char*>("packet_index"), const_cast<char*>("index of each sample's packet, as get_pkt takes it (int64)")},
    {nullptr, nullptr}};
PyStructSequence_Desc cvekutilItemArraysDesc = {
    const_cast<char*>("cvekutil.ItemArrays"),
    const_cast<char*>("One data item's samples as numpy arrays of equal length, in packet order."),
    cvekutilItemArraysFields, 4};
PyTypeObject* cvekutilItemArraysType = nullptr;

// The four columns as an ItemArrays.
PyObject* cvekutilItemArrays(GseLib::ItemSeries& series)
{
    if (!PyArray_API && _import_array() < 0)
        return nullptr;
    PyObject* result = PyStructSequence_New(cvekutilItemArraysType);
    if (!result)
        return nullptr;
    PyObject* columns[4] = {cvekutilColumnArray(series.unixTimes, NPY_FLOAT64),
                            cvekutilColumnArray(series.relativeTimes, NPY_FLOAT64),
                            cvekutilColumnArray(series.values, NPY_FLOAT64),
                            cvekutilColumnArray(series.packetIndexes, NPY_INT64)};
    bool made = true;
    for (int i = 0; i < 4; ++i) {
        made = made && columns[i];
        PyStructSequence_SetItem(result, i, columns[i] ? columns[i] : Py_NewRef(Py_None));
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
    PyObject* result = PyStructSequence_New(cvekutilItemArraysType);
    if (!result)
        return nullptr;
    const Py_ssize_t n = Py_ssize_t(series.values.size());
    bool made = true;
    for (int i = 0; i < 4; ++i) {
        PyObject* column = nullptr;
        if (i == 2) {
            column = cvekutilColumnArray(series.values, NPY_FLOAT64);
        } else {
            PyObject* whole = PyStructSequence_GetItem(leader, i);
            if (PyArray_Check(whole)) {
                PyArray_CLEARFLAGS(reinterpret_cast<PyArrayObject*>(whole), NPY_ARRAY_WRITEABLE);
                column = PySequence_GetSlice(whole, 0, n);
            }
        }
        made = made && column;
        PyStructSequence_SetItem(result, i, column ? column : Py_NewRef(Py_None));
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
    cvekutilItemArraysType = PyStructSequence_NewType(&cvekutilItemArraysDesc);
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
gives empty arrays; an item decoded as text raises TypeError.";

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
        if (mode < Gse::Raw || mode > Gse::Sci)
            throw cvekutil::BadArgument("item_arrays takes mode RAW, ENG or SCI (0, 1 or 2), not " + std::to_string(mode));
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
ENG or SCI (0, 1, 2) ValueError, an item decoded as text TypeError.";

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
        if (mode < Gse::Raw || mode > Gse::Sci)
            throw cvekutil::BadArgument("items_arrays takes mode RAW, ENG or SCI (0, 1 or 2), not " + std::to_string(mode));
        return $self->items_arrays(ids, mode, start, stop);
    }
}

%pythoncode %{
ItemArrays = _cvekutil.ItemArrays
%}

// ItemInfo, the rows TMFile.items() lists (below), made in C.
%{
namespace {
PyStructSequence_Field cvekutilItemInfoFields[] = {
    {const_cast<char*>("id"), const_cast<char*>("the data item's id, DATA_ID (int)")},
    {const_cast<char*>("name"), const_cast<char*>("SUB_SYSTEM:NAME (str), as item_arrays takes it")},
    {const_cast<char*>("unit"), const_cast<char*>("the science unit (str)")},
    {const_cast<char*>("packet_type"), const_cast<char*>("the type of the packets that hold it (int)")},
    {const_cast<char*>("numeric"), const_cast<char*>("False for text items, which item_arrays refuses (bool)")},
    {nullptr, nullptr}};
PyStructSequence_Desc cvekutilItemInfoDesc = {
    const_cast<char*>("cvekutil.ItemInfo"), const_cast<char*>("One row of the archive's telemetry database."),
    cvekutilItemInfoFields, 5};
PyTypeObject* cvekutilItemInfoType = nullptr;

PyObject* cvekutilItemInfo(const cvekutil::ItemInfo& item)
{
    PyObject* info = PyStructSequence_New(cvekutilItemInfoType);
    if (!info)
        return nullptr;
    PyObject* fields[5] = {PyLong_FromUnsignedLong(item.id),
                           PyUnicode_DecodeUTF8(item.name.data(), Py_ssize_t(item.name.size()), "surrogateescape"),
                           PyUnicode_DecodeUTF8(item.unit.data(), Py_ssize_t(item.unit.size()), "surrogateescape"),
                           PyLong_FromUnsignedLong(item.packetType), PyBool_FromLong(item.numeric)};
    bool made = true;
    for (int i = 0; i < 5; ++i) {
        made = made && fields[i];
        PyStructSequence_SetItem(info, i, fields[i] ? fields[i] : Py_NewRef(Py_None));
    }
    if (!made)
        Py_CLEAR(info);
    return info;
}
} // namespace
%}
