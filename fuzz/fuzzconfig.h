// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// A per-user configuration for fuzz targets that read files through it: a
// temporary folder, an INI whose default group KORA names that folder under
// the given key, INIVEK pointing at it. Made once per process. Also the
// scratch archive of targets that write their input to a file, and the
// interpretation hub of targets that need no decoder factory.
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/services/configvek.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace FuzzConfig {

// The folder the key names; every call returns the one made by the first.
inline QString folder(const char* key)
{
    static QTemporaryDir dir;
    static const bool written = [key] {
        QFile ini(dir.filePath("vek.INI"));
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        ini.write("[VEK]\ndefault_group=KORA\n[KORA]\n" + QByteArray(key) + "=" + dir.path().toUtf8() + "\n");
        ini.close();
        qputenv("INIVEK", dir.filePath("vek.INI").toUtf8());
        GseLib::ConfigVek::setDefaultGroup(QStringLiteral("KORA"));
        return true;
    }();
    (void)written;
    return dir.path();
}

// Writes the input as a new file in the old one's place; false when it cannot
// be written. Not truncated and written again: ext4 flushes such a file at
// close, which costs milliseconds an input and held targets to tens a second.
// Only for a file no reader holds open across inputs.
inline bool replaceFile(const char* path, const uint8_t* data, size_t size)
{
    std::remove(path);
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && written;
}

inline bool writeInput(const QString& path, const uint8_t* data, size_t size)
{
    return replaceFile(QFile::encodeName(path).constData(), data, size);
}

// The scratch archive, in a folder of its own named after prefix (the side-file
// search lists the archive's folder); made by the first call, removed at exit.
// Plain arrays: the clean-up at exit runs after static destructors.
inline const char* scratchArchive(const char* prefix)
{
    static char folder[4096];
    static char path[4096 + 32];
    if (!path[0]) {
        std::snprintf(folder, sizeof folder, "%s/%s_XXXXXX", QDir::tempPath().toLocal8Bit().constData(), prefix);
        if (!mkdtemp(folder))
            std::abort();
        std::snprintf(path, sizeof path, "%s/archive.dat", folder);
        std::atexit([] {
            std::remove(path);
            rmdir(folder);
        });
    }
    return path;
}

// The interpretation hub without a decoder factory, once per process.
inline void plainInterpretation()
{
    static const bool hub = [] {
        GseLib::DataInterpretation::init(nullptr, false, nullptr, {});
        return true;
    }();
    (void)hub;
}

} // namespace FuzzConfig
