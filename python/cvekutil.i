// SPDX-License-Identifier: BSD-3-Clause
// The Python face of the library. This file declares every wrapped name,
// type, constness and default itself (no library header is %included), so the
// flat functions, their docstrings and their error texts stay as scripts know
// them whatever the C++ headers look like. It is split by area into the files
// of interface/, included below in the order SWIG needs (a class before the
// functions that return it).
%module(docstring="Telemetry archives from Python. initCVekUtil(path) (or open_tmfile(path)) starts the
library on an archive; TMFile gives its packets (get_pkt) and, for whole series, numpy
arrays: TMFile.item_arrays(hkid, mode) for one data item, TMFile.items_arrays([hkid, ...],
mode) for several in one pass over the packets (ids or 'SUB_SYSTEM:NAME' names), each
equal to item_arrays of that item.") cvekutil

%feature("autodoc", "3");

%include "interface/conventions.i"
%include "interface/startup.i"
%include "interface/records.i"
%include "interface/packets.i"
%include "interface/arrays.i"
%include "interface/file.i"
%include "interface/logs.i"
%include "interface/scans.i"
%include "interface/command.i"
