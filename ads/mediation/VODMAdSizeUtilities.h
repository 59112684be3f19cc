#pragma once
#include "ads/core/VODAdSize.h"

#include <QVariant>


// Ad sizes boxed in QVariant, for adapters.
class VODMAdSizeUtilities {
public:
    static QVariant box(const VODAdSize& size) { return QVariant::fromValue(size); }
    // True and the size written only when the value holds a VODAdSize.
    static bool decodeNSValue(const QVariant& value, VODAdSize* size);
    static QVariant VODAdSizeEqualToSize(const QVariant& a, const QVariant& b);
    static QVariant CGSizeFromVODAdSize(const QVariant& value);
    static QVariant isVODAdSizeValid(const QVariant& value);
    static QString stringFromVODAdSize(const QVariant& value);
};
