#pragma once
#include <QString>

// Percent-escapes UTF-8 for use as a URL query value: besides what is never
// legal in a URL, every one of !*'();:@&=+$,/?%#[] is escaped.
QString vod_stringByEscapingAsURLParameter(const QString& string);
