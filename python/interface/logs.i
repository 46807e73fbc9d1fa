// SPDX-License-Identifier: BSD-3-Clause
// The message log and the second instrument's markers.
// Included by python/cvekutil.i, in its order.

// ---------------------------------------------------------------- message log
// Only the destructors carry a docstring (their signature).
namespace cvekutil {
%feature("noautodoc") PyMsgLogLine::PyMsgLogLine;
%feature("noautodoc") PyMsgLogLine::unixTime;
%feature("noautodoc") PyMsgLogLine::relativeTime;
%feature("noautodoc") PyMsgLogLine::msg;
%feature("noautodoc") PyMsgLogCache::PyMsgLogCache;
%feature("noautodoc") PyMsgLogCache::size;
%feature("noautodoc") PyMsgLogCache::get;

class PyMsgLogLine {
public:
    PyMsgLogLine(GseLib::MsgLogLine const *line);
    PyMsgLogLine();
    double unixTime() const;
    double relativeTime() const;
    std::string msg() const;
};

class PyMsgLogCache {
public:
    PyMsgLogCache();
    int size() const;
    cvekutil::PyMsgLogLine get(unsigned int index) const;
};
}

// ---------------------------------------------------------------- second-instrument markers
// The library's marker is opaque: Python never builds one, but the record's
// constructor keeps its overload and null-reference paths. Only the
// destructors carry a docstring (their signature).
namespace TolvaGse {
class Marker;
}

namespace cvekutil {
%feature("noautodoc") PyTolvaMarker::PyTolvaMarker;
%feature("noautodoc") PyTolvaMarker::t_start_us;
%feature("noautodoc") PyTolvaMarker::t_end_us;
%feature("noautodoc") PyTolvaMarker::marker_id;
%feature("noautodoc") PyTolvaMarker::marker_type;
%feature("noautodoc") PyTolvaMarker::text;
%feature("noautodoc") PyTolvaMarker::is_complete;
%feature("noautodoc") PyTolvaMarkerCache::PyTolvaMarkerCache;
%feature("noautodoc") PyTolvaMarkerCache::size;
%feature("noautodoc") PyTolvaMarkerCache::get;

class PyTolvaMarker {
public:
    PyTolvaMarker();
    PyTolvaMarker(TolvaGse::Marker const &marker);
    long long t_start_us() const;
    long long t_end_us() const;
    long long marker_id() const;
    long long marker_type() const;
    std::string text() const;
    bool is_complete() const;
};

class PyTolvaMarkerCache {
public:
    PyTolvaMarkerCache();
    size_t size() const;
    cvekutil::PyTolvaMarker get(size_t index) const;
};
}
