#pragma once
#include <QString>

// The string less one final "/".
QString vod_stripTrailingSlash(const QString& string);
