/*
 * Serializes primitive values into a byte buffer for the upload payload. Integers go big-endian
 * through qToBigEndian, and floats and doubles go as their raw bit patterns through the integer
 * writers. Strings and byte blobs go as a length prefix followed by the bytes. Strings are first
 * cut by limitStringLength, so their UTF-8 form fits the two-byte length.
 */
#include "analytics/DuzezuProtocolData.h"

#include <QtEndian>

#include <cstring>

void DuzezuProtocolData::appendUshort(uint32_t v, QByteArray& d)
{
    // Only the low 16 bits are kept: 70000 (0x11170) is written as 4464 (0x1170).
    const quint16 be = qToBigEndian(quint16(v & 0xFFFF));
    d.append(reinterpret_cast<const char*>(&be), 2);
}

void DuzezuProtocolData::appendInt(int32_t v, QByteArray& d)
{
    const quint32 be = qToBigEndian(quint32(v));
    d.append(reinterpret_cast<const char*>(&be), 4);
}

void DuzezuProtocolData::appendLong(int64_t v, QByteArray& d)
{
    const quint64 be = qToBigEndian(quint64(v));
    d.append(reinterpret_cast<const char*>(&be), 8);
}

void DuzezuProtocolData::appendFloat(float v, QByteArray& d)
{
    quint32 bits;
    // memcpy copies the IEEE bits without an aliasing cast; 1.0f becomes 0x3F800000 and is written
    // as bytes 3F 80 00 00.
    std::memcpy(&bits, &v, 4);
    appendInt(int32_t(bits), d);
}

void DuzezuProtocolData::appendDouble(double v, QByteArray& d)
{
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    appendLong(int64_t(bits), d);
}

void DuzezuProtocolData::appendTimestamp(const QDateTime& v, QByteArray& d)
{
    appendLong(v.isValid() ? v.toMSecsSinceEpoch() : 0, d);
}

static bool hasUnpairedSurrogate(const QString& s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= s.size() || !s.at(i + 1).isLowSurrogate())
                return true;
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

void DuzezuProtocolData::appendString(const QString& v, QByteArray& d)
{
    const QString s = limitStringLength(v);
    if (s.isNull() || hasUnpairedSurrogate(s)) {
        appendUshort(0, d);
        return;
    }
    const QByteArray utf8 = s.toUtf8();
    appendUshort(uint32_t(utf8.size()), d);
    d.append(utf8);
}

void DuzezuProtocolData::appendTinyData(const QByteArray& v, QByteArray& d)
{
    // The length byte is the size modulo 256, and only that many leading bytes follow, so a
    // 300-byte input writes 44 and then its first 44 bytes.
    const uint8_t n = uint8_t(v.size() & 0xFF);
    appendByte(n, d);
    d.append(v.constData(), n);
}

void DuzezuProtocolData::appendShortData(const QByteArray& v, QByteArray& d)
{
    appendUshort(uint32_t(v.size()), d);
    d.append(v);
}

void DuzezuProtocolData::appendLargeData(const QByteArray& v, QByteArray& d)
{
    appendInt(int32_t(v.size()), d);
    d.append(v);
}

QString DuzezuProtocolData::limitStringLength(const QString& s)
{
    if (s.size() < 256)
        return s;
    qsizetype n = 255;
    // With a surrogate pair at indexes 254 and 255, n drops to 254 so the high surrogate is not
    // left without its partner.
    if (s.at(n - 1).isHighSurrogate() && s.at(n).isLowSurrogate())
        --n;
    return s.left(n);
}

int64_t DuzezuProtocolData::timeIntervalFrom(const QDateTime& from, const QDateTime& to)
{
    if (!from.isValid() || !to.isValid())
        return 0;
    return to.toMSecsSinceEpoch() - from.toMSecsSinceEpoch();
}
