#pragma once
#include <QByteArray>
#include <QString>

// "%f" of the value without trailing zeros and without a trailing ".".
QString vod_shortStringWithCGFloat(double value);
// MD5 of the UTF-8 bytes as 32 lower-case hex digits.
QString vod_MD5String(const QString& string);
// 16 digest bytes as 32 lower-case hex digits.
QString vod_stringWithMD5Bytes(const QByteArray& bytes);
