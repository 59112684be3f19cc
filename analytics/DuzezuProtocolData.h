#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

// The primitive encodings of the upload payload. Every multi-byte number is
// big-endian.
class DuzezuProtocolData {
public:
    static void appendBoolean(bool v, QByteArray& d) { d.append(char(v ? 1 : 0)); }
    static void appendByte(int v, QByteArray& d) { d.append(char(uint8_t(v))); }
    static void appendUshort(uint32_t v, QByteArray& d);
    static void appendInt(int32_t v, QByteArray& d);
    static void appendLong(int64_t v, QByteArray& d);
    static void appendFloat(float v, QByteArray& d);
    static void appendDouble(double v, QByteArray& d);
    // Milliseconds since 1970 (UTC); an invalid date writes 0.
    static void appendTimestamp(const QDateTime& v, QByteArray& d);
    // A ushort UTF-8 byte count and the bytes, after limitStringLength. A
    // null string, or one that has no UTF-8 form (an unpaired surrogate),
    // writes length 0.
    static void appendString(const QString& v, QByteArray& d);
    static void appendTinyData(const QByteArray& v, QByteArray& d);
    static void appendShortData(const QByteArray& v, QByteArray& d);
    static void appendLargeData(const QByteArray& v, QByteArray& d);

    // The first 255 UTF-16 units of a string of 256 or more; one fewer when
    // the 255th unit would split a surrogate pair, so the text stays valid.
    static QString limitStringLength(const QString& s);
    // Whole milliseconds from one date to another, truncated toward zero;
    // 0 when either is invalid.
    static int64_t timeIntervalFrom(const QDateTime& from, const QDateTime& to);
};
