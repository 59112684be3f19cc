#pragma once
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// Reading ad response header values the way the ad server means them. The
// headers come from an HTTP response (text values) or from the SDK core's
// answer (JSON values).

// The value of the header: the exact name first, then any spelling of it
// (HTTP header names are case-insensitive). Invalid when absent.
QVariant vod_headerValue(const QVariantMap& headers, const QString& name);
// The value when it is text.
std::optional<QString> vod_headerString(const QVariantMap& headers, const QString& name);
// The value as text when it is text, a number or a boolean.
std::optional<QString> vod_headerText(const QVariantMap& headers, const QString& name);
bool vod_headerBoolValue(const QVariantMap& headers, const QString& name);

// True for a true boolean, a non-zero number, or text that starts (after
// white space, a sign and zeros) with Y, y, T, t or a digit 1 to 9.
bool vod_boolValue(const QVariant& value);
// The decimal number at the start of the text (after white space); 0 when
// there is none.
double vod_doubleValue(const QString& text);
