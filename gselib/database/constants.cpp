// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/database/constants.h"

#include "gselib/database/definitionproblem.h"
#include "tools/logger/log.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace GseLib {

namespace {

// These are the member names read from each array element by stringMember.
const QString KEY_NAME = QStringLiteral("name");
const QString KEY_TYPE = QStringLiteral("type");
const QString KEY_VALUE = QStringLiteral("value");

// A member that is missing or not a JSON string counts as the empty text.
QString stringMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue v = object.value(key);
    return v.isString() ? v.toString() : QString();
}

} // namespace

void loadConstantsFile(const QString& path, ConstantMap& constants)
{
    if (!QFileInfo::exists(path)) {
        // A missing file is only a debug line; it is not kept as a definition problem.
        LOG_DEBUG("tmdb", "Constants not loaded...file does not exist: " << path);
        return;
    }
    LOG_DEBUG("tmdb", "Loading constants: " << path);
    // A device or pipe could block or never end; only plain files are read.
    if (!QFileInfo(path).isFile()) {
        // The message is logged at debug level, but while a reading stands it is still kept as an
        // Error problem.
        DEFINITION_LOG(::DEBUG, "tmdb", Error,
                       "Failed to open constants file: "
                           << "Not a regular file");
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        DEFINITION_LOG(::DEBUG, "tmdb", Error, "Failed to open constants file: " << file.errorString());
        return;
    }
    // The result of parseConstants is not used here. A parse failure is already logged and kept
    // inside it.
    parseConstants(file.readAll(), constants);
}

bool parseConstants(const QByteArray& json, ConstantMap& constants)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (document.isNull()) {
        // Before the failure is logged, the reading that stands is moved to the line holding the
        // parser's error offset, so the problem is filed at that line.
        DefinitionReading::atByte(json, error.offset);
        DEFINITION_LOG(::DEBUG, "tmdb", Error, "Failed to parse constants file: " << error.errorString());
        return false;
    }

    // An object root reads as an empty array.
    const QJsonArray elements = document.array();
    for (const QJsonValue& element : elements) {
        // A non-object element reads as an empty object. Its empty type then draws the "Unknown
        // constant type" warning.
        const QJsonObject object = element.toObject();
        const QString type = stringMember(object, KEY_TYPE);
        // Names are lower-cased, so names that differ only in case land on the same entry and the
        // later one replaces the earlier.
        const std::string name = stringMember(object, KEY_NAME).toLower().toStdString();
        const QString value = stringMember(object, KEY_VALUE);

        if (type == QLatin1String("int")) {
            bool ok = false;
            // Base 10 only, so "0x10" fails, is warned and is not stored. Any earlier value of
            // that name stays.
            const int v = value.toInt(&ok, 10);
            if (ok)
                constants[name] = v;
            else
                DEFINITION_WARN("tmdb", Error, "Could not convert constant value to int: " << value);
        } else if (type == QLatin1String("double")) {
            bool ok = false;
            const double v = value.toDouble(&ok);
            if (ok)
                constants[name] = v;
            else
                DEFINITION_WARN("tmdb", Error, "Could not convert constant value to double: " << value);
        } else if (type.contains(QLatin1String("string"))) {
            constants[name] = value.toStdString();
        } else {
            DEFINITION_WARN("tmdb", Error, "Unknown constant type: " << type);
        }
    }
    // The count covers the whole map, including entries from earlier loads into it.
    LOG_DEBUG("tmdb", "Loaded " << constants.size() << " constants");
    return true;
}

} // namespace GseLib
