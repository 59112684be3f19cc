/*
 * Wraps the plain ad-size helpers for sizes boxed in QVariant. decodeNSValue unboxes a value only
 * when its meta type is exactly VODAdSize. The other helpers treat any other value as
 * kVODAdSizeInvalid before calling the plain helper.
 */
#include "ads/mediation/VODMAdSizeUtilities.h"

bool VODMAdSizeUtilities::decodeNSValue(const QVariant& value, VODAdSize* size)
{
    if (value.metaType() != QMetaType::fromType<VODAdSize>())
        return false;
    if (size)
        *size = value.value<VODAdSize>();
    return true;
}

static VODAdSize decodedOrInvalid(const QVariant& value)
{
    VODAdSize size = kVODAdSizeInvalid;
    // The result is ignored: when decoding fails, size keeps its kVODAdSizeInvalid start value.
    VODMAdSizeUtilities::decodeNSValue(value, &size);
    return size;
}

QVariant VODMAdSizeUtilities::VODAdSizeEqualToSize(const QVariant& a, const QVariant& b)
{
    VODAdSize x, y;
    // The result is true only when both values hold sizes and those sizes are equal, so two
    // non-size values compare unequal. The && short-circuits, so y is never read unless it was
    // decoded.
    return QVariant(decodeNSValue(a, &x) && decodeNSValue(b, &y) && ::VODAdSizeEqualToSize(x, y));
}

QVariant VODMAdSizeUtilities::CGSizeFromVODAdSize(const QVariant& value)
{
    return QVariant(::CGSizeFromVODAdSize(decodedOrInvalid(value)));
}

QVariant VODMAdSizeUtilities::isVODAdSizeValid(const QVariant& value)
{
    return QVariant(IsVODAdSizeValid(decodedOrInvalid(value)));
}

QString VODMAdSizeUtilities::stringFromVODAdSize(const QVariant& value)
{
    return NSStringFromVODAdSize(decodedOrInvalid(value));
}
