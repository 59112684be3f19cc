#pragma once
#include <QString>

// Equal once each side has lost one trailing slash.
bool vod_isEquivalentToURLString(const QString& string, const QString& other);
