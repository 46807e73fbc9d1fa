// SPDX-License-Identifier: BSD-3-Clause
// Conventions of the whole module: the library headers, the one translation of
// library exceptions into Python, the instance and argument typemaps every
// class shares, the standard library wrappers and the sequence helpers.
// Included by python/cvekutil.i, in its order.

// ---------------------------------------------------------------- conventions
%{
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "gselib/interpretation/msglogcache.h"
#include "gselib/packets/tmpacket.h"
#include "koralib/markers/markercache.h"
#include "koralib/markers/metamarker.h"
#include "tolvalib/tolvamarker.h"
#include "python/pymsglogcache.h"
#include "python/pymsglogline.h"
#include "python/pytolvamarker.h"
#include "python/pytolvamarkercache.h"
#include "python/records.h"
#include "python/startup.h"
#include "python/tmfile.h"
#include "python/tmpacket.h"
%}

%{
// cvekutil.StartupError, a RuntimeError: open_tmfile's refusal of an archive
// whose tm.meta, configuration group or mission initCVekUtil would end the
// process for. Made with the module.
static PyObject* cvekutilStartupError = nullptr;

static PyObject* cvekutilStartupException(cvekutil::StartupFailure::Check check)
{
    using Check = cvekutil::StartupFailure::Check;
    switch (check) {
    case Check::ArchiveMissing:
    case Check::Definitions:
        return PyExc_FileNotFoundError;
    case Check::ArchiveIsFolder:
        return PyExc_IsADirectoryError;
    case Check::ArchiveNotRegular:
    case Check::PathNotNameable:
        return PyExc_ValueError;
    case Check::TmMeta:
    case Check::ConfigGroup:
    case Check::Mission:
        break;
    }
    return cvekutilStartupError;
}

// Sets `type` with a library text, which may quote a path's bytes that are not UTF-8.
static void cvekutilSetError(PyObject* type, const char* text)
{
    PyObject* message = PyUnicode_DecodeUTF8(text, Py_ssize_t(strlen(text)), "backslashreplace");
    if (message) {
        PyErr_SetObject(type, message);
        Py_DECREF(message);
    }
}
%}

// The one translation of library exceptions into Python.
%exception {
    try {
        $action
    } catch (const std::out_of_range& e) {
        SWIG_exception_fail(SWIG_IndexError, e.what());
    } catch (const cvekutil::NotNumericItem& e) {
        SWIG_exception_fail(SWIG_TypeError, e.what());
    } catch (const cvekutil::BadArgument& e) {
        SWIG_exception_fail(SWIG_ValueError, e.what());
    } catch (const cvekutil::UnknownItem& e) {
        PyErr_SetString(PyExc_KeyError, e.what());
        SWIG_fail;
    } catch (const cvekutil::StartupFailure& e) {
        cvekutilSetError(cvekutilStartupException(e.check), e.what());
        SWIG_fail;
    } catch (const cvekutil::PythonErrorSet&) {
        SWIG_fail;
    } catch (const std::exception& e) {
        cvekutilSetError(PyExc_RuntimeError, e.what());
        SWIG_fail;
    } catch (...) {
        SWIG_exception_fail(SWIG_RuntimeError, "unknown C++ exception");
    }
}

// The instance argument: None, or a wrapper whose object was deleted, is the
// argument-1 TypeError, never a null `this`. A destructor clears the wrapper's
// pointer, so a later call through it is refused the same way.
%typemap(in, noblock=1) SWIGTYPE *self (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, $disown | SWIG_POINTER_NO_NULL | %convertptr_flags);
  if (res == SWIG_NullReferenceError || (SWIG_IsOK(res) && !argp)) res = SWIG_TypeError;
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
  if (($disown) & SWIG_POINTER_DISOWN) {
    SwigPyObject *sobj = SWIG_Python_GetSwigThis($input);
    if (sobj) sobj->ptr = 0;
  }
}

// A record by const reference in an overloaded call: None takes the prototype,
// so its conversion raises the null-reference ValueError.
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER, noblock=1) const SWIGTYPE & {
  $1 = ($input == Py_None) || SWIG_CheckState(SWIG_ConvertPtr($input, 0, $descriptor, SWIG_POINTER_NO_NULL));
}

// An iterator moved by incr, decr, advance, += or -= is returned as the same
// Python object: a second wrapper that did not own it left
// `L.begin().incr().value()` reading an iterator already deleted with its
// temporary, and `+=` took the iterator from every other name bound to it.
namespace swig {
%feature("del", "0") SwigPyIterator::operator +=;
%feature("del", "0") SwigPyIterator::operator -=;
%feature("new", "0") SwigPyIterator::operator +=;
%feature("new", "0") SwigPyIterator::operator -=;
%typemap(out, noblock=1) SwigPyIterator *incr, SwigPyIterator *decr, SwigPyIterator *advance, SwigPyIterator & {
  (void)$1;
  $result = swig_obj[0];
  Py_INCREF($result);
}
}

// The standard library wrappers come after the typemaps above, so their
// classes (the iterator among them) get the same instance check.
%include <std_except.i>
%include <std_string.i>
%include <std_vector.i>

// A text argument in an overloaded call: only a str (None is no text).
%typemap(typecheck, precedence=SWIG_TYPECHECK_STDSTRING, noblock=1) std::string {
  $1 = ($input != Py_None) && SWIG_CheckState(SWIG_AsPtr_std_string($input, (std::string**)0));
}

%pythoncode %{
def _cvekutil_sequence(value):
    # Any iterable stands for a sequence; SWIG's own checks and texts then apply.
    if value is None or isinstance(value, (str, bytes, list, tuple, int, float, slice)) or hasattr(value, "this"):
        return value
    try:
        items = iter(value)
    except TypeError:
        return value
    return tuple(items)


def _cvekutil_slice(self, args):
    # SWIG reads a forward slice whose start lies at or past the list's end
    # as starting at 0 (l[9:2] gave l[0:2], del l[9:2] removed l[0:2]); an
    # empty forward slice is passed as the empty slice at 0 instead.
    if len(args) == 1 and isinstance(args[0], slice):
        start, stop, step = args[0].indices(len(self))
        if step > 0 and start >= stop:
            return (slice(0, 0, step),)
    return args
%}
