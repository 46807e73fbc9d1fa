// SPDX-License-Identifier: BSD-3-Clause
#include "support/logcapture.h"

namespace TestSupport {

// The sink captures this, which is why copying is deleted; each message that reaches it is
// appended in arrival order.
LogCapture::LogCapture()
{
    Log::setTestSink([this](const LoggerEventMsg& m) { messages_.append(m); });
}

LogCapture::~LogCapture()
{
    // Clearing the sink keeps later messages from reaching a destroyed capture.
    Log::setTestSink(nullptr);
}

QStringList LogCapture::texts(const QString& component, int level) const
{
    QStringList out;
    for (const LoggerEventMsg& m : messages_) {
        // An empty component or a negative level turns that filter off.
        if (!component.isEmpty() && m.component != component)
            continue;
        if (level >= 0 && m.level != level)
            continue;
        out << m.text;
    }
    return out;
}

int LogCapture::count(const QString& fragment, const QString& component, int level) const
{
    int n = 0;
    // Counts messages, not occurrences: a text holding the fragment twice adds 1.
    for (const QString& t : texts(component, level))
        n += t.contains(fragment) ? 1 : 0;
    return n;
}

bool LogCapture::contains(const QString& fragment, const QString& component, int level) const
{
    return count(fragment, component, level) > 0;
}

} // namespace TestSupport
