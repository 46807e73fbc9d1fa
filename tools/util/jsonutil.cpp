// SPDX-License-Identifier: BSD-3-Clause
#include "tools/util/jsonutil.h"

#include "tools/util/parsingexception.h"

namespace {

// The shared path of the four extract functions is lookup, then the missing-key test, then the
// convertibility test. The missing-key test runs first so that an absent key is reported as
// missing and not as a wrong type.
QVariant checkedValue(const QMap<QString, QVariant>& map, const QString& key, QMetaType::Type type)
{
    const QVariant value = map.value(key);
    JsonUtil::verifyValidVariant(key, value);
    JsonUtil::verifyVariantType(key, value, type);
    return value;
}

} // namespace

void JsonUtil::verifyValidVariant(const QString& key, const QVariant& value)
{
    if (!value.metaType().isValid())
        throw MissingKeyException(key.toStdString());
}

void JsonUtil::verifyVariantType(const QString& key, const QVariant& value, QMetaType::Type type)
{
    const QMetaType target(type);
    // canConvert judges the pair of types, not the value. A QString "abc" passes the check for
    // Int, and toInt then yields 0.
    if (QMetaType::canConvert(value.metaType(), target))
        return;
    // Both names can be null for an unknown or invalid type. The guards keep a null pointer from
    // reaching the std::string arguments.
    const char* expected = target.name();
    const char* got = value.typeName();
    throw UnexpectedValueTypeException(key.toStdString(), expected ? expected : "", got ? got : "");
}

QString JsonUtil::extractStringFromMap(const QMap<QString, QVariant>& map, const QString& key)
{
    return checkedValue(map, key, QMetaType::QString).toString();
}

int JsonUtil::extractIntFromMap(const QMap<QString, QVariant>& map, const QString& key)
{
    return checkedValue(map, key, QMetaType::Int).toInt();
}

unsigned int JsonUtil::extractUIntFromMap(const QMap<QString, QVariant>& map, const QString& key)
{
    return checkedValue(map, key, QMetaType::UInt).toUInt();
}

bool JsonUtil::extractBoolFromMap(const QMap<QString, QVariant>& map, const QString& key)
{
    return checkedValue(map, key, QMetaType::Bool).toBool();
}
