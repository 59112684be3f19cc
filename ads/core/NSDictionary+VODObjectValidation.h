#pragma once
#include <QMetaType>
#include <QVariant>
#include <QVariantMap>

// The value for the key when it holds the given type, else an invalid value.
QVariant vod_objectForKeyIfIsKindOfClass(const QVariantMap& dictionary, const QString& key, QMetaType type);

template <class T>
QVariant vod_objectForKeyIfIsKindOfClass(const QVariantMap& dictionary, const QString& key)
{
    return vod_objectForKeyIfIsKindOfClass(dictionary, key, QMetaType::fromType<T>());
}
