// SPDX-License-Identifier: BSD-3-Clause
#include "python/pymsglogcache.h"


namespace cvekutil {

PyMsgLogCache::PyMsgLogCache()
{
    // Before a start-up the refresh finds no hub and says so.
    cache = GseLib::MsgLogCache::getInstance();
    cache->refresh();
}

int PyMsgLogCache::size() const
{
    return int(cache->size());
}

PyMsgLogLine PyMsgLogCache::get(unsigned int index) const
{
    return PyMsgLogLine(&cache->line(index));
}

} // namespace cvekutil
