#pragma once
#include "platform/foundation/URLConnection.h"

#include <QDateTime>
#include <QString>

#include <optional>

// An HTTP date in any of the three forms HTTP/1.1 allows (RFC 1123, RFC 850,
// asctime); nothing when the text is none of them.
std::optional<QDateTime> vod_dateFromHTTPDateString(const QString& text);

// Until when the response may be reused: nothing for "Pragma: no-cache" or
// "Cache-Control: no-store"; "max-age=N" counts from the response's Date
// (now when absent) and needs N >= 1; otherwise now plus the time from Date
// to Expires when that is positive. Non-HTTP responses have none.
std::optional<QDateTime> vod_expirationDate(const platform::URLResponse& response);
