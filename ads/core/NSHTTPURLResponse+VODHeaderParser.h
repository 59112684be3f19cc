#pragma once
#include "platform/foundation/URLConnection.h"

#include <QDateTime>
#include <QString>

#include <optional>

// An HTTP date in any of the three forms HTTP/1.1 allows (RFC 1123, RFC 850,
// asctime), in UTC. The first and the RFC 850 form may name another zone
// than GMT (UTC, "GMT+2", "+0100", PST...); a two-digit year falls within
// eighty years before and twenty after now. Nothing when the text is none
// of them.
std::optional<QDateTime> vod_dateFromHTTPDateString(const QString& text);

// Until when the response may be reused: nothing for "Pragma: no-cache" or
// "Cache-Control: no-store"; "max-age=N" counts from the response's Date
// (now when absent or unreadable), and an N below 1 gives nothing; a
// max-age without an integer, or none, leaves it to Expires: now plus the
// time from Date to Expires when that is positive. Non-HTTP responses have
// none.
std::optional<QDateTime> vod_expirationDate(const platform::URLResponse& response);
