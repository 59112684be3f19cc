#pragma once
#include "ads/core/VODStatisticDictionary.h"

#include <QVariant>

// The decimal number -1, what a counter decrement adds.
inline QVariant vod_negativeOne() { return vod_decimalNumber(-1); }
