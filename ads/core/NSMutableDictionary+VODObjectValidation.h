#pragma once
#include <QString>
#include <QVariant>
#include <QVariantMap>

// Dictionary setters for request parameters. Booleans are sent as "1"/"0".
void vod_setIfNotNilObject(QVariantMap& dictionary, const QVariant& object, const QString& key);
void vod_setStringForBoolValue(QVariantMap& dictionary, bool value, const QString& key);
// "1" when true; false removes the key.
void vod_setStringIfTrueForBoolValue(QVariantMap& dictionary, bool value, const QString& key);
void vod_setStringForCGFloat(QVariantMap& dictionary, double value, const QString& key);
