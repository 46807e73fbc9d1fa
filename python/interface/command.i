// SPDX-License-Identifier: BSD-3-Clause
// The module as a command (`python3 -m cvekutil`, the same as `praxa`), the
// packets by type that it describes, and TMFile.plot. The command itself is
// the pure-Python package cvekutil_cli, installed beside this module.
// Included by python/cvekutil.i, last.

// Run as a script, the module hands over to the command before it defines
// anything: the command imports cvekutil under its own name.
%pythonbegin %{
if __name__ == "__main__":
    import sys
    import cvekutil_cli
    sys.exit(cvekutil_cli.main(prog="python3 -m cvekutil"))
%}

// In the runtime section: TMFile's %extend bodies are written where the
// class was declared (file.i), before this file's header blocks.
%runtime %{
#include "python/typesummary.h"
%}

namespace cvekutil {
%extend TMFile {
    %feature("autodoc", "packet_types(TMFile self) -> list") packet_types;
    %feature("docstring") packet_types "Returns the archive's packets by type, by type id, as a list of tuples (type,\nname, count, shortest length, longest length, first Unix time, last Unix time).";
    PyObject* packet_types() const {
        const std::vector<cvekutil::TypeSummary> all = cvekutil::typeSummary(*$self);
        PyObject* list = PyList_New(Py_ssize_t(all.size()));
        for (size_t i = 0; list && i < all.size(); ++i) {
            const cvekutil::TypeSummary& s = all[i];
            PyObject* t = Py_BuildValue("(isnnndd)", s.type, s.name.c_str(), Py_ssize_t(s.count),
                                        Py_ssize_t(s.shortest), Py_ssize_t(s.longest), s.first, s.last);
            if (!t)
                Py_CLEAR(list);
            else
                PyList_SET_ITEM(list, Py_ssize_t(i), t);
        }
        return list;
    }
    %pythoncode %{
    def plot(self, hkids, out=None, mode=ENG, title=None):
        """Draws the items hkids (ids or 'SUB_SYSTEM:NAME' names, or one of
        them) in mode (ENG by default) against UTC time, one panel an item
        labelled with its name and unit, damaged stretches and sequence gaps
        shaded. Writes the PNG out when given; returns the matplotlib Figure
        (Debian's python3-matplotlib, imported at the first call)."""
        from cvekutil_cli.plot import plot_items
        return plot_items(self, hkids, mode, out, title)
    %}
}
}
