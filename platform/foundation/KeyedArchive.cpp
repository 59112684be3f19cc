/*
 * Converts between CBOR bytes and archived values. decode accepts exactly one well-formed
 * top-level value. readFile adds a size-limited regular-file read on top and sorts failures into
 * missing and corrupt. KeyedEncoder and KeyedDecoder build and read one object map carrying a
 * "$class" entry. The decoder's typed reads share one failure flag, which keeps the first bad
 * key's message. Helpers handle dates and out-of-range numbers for both sides.
 */
#include "platform/foundation/KeyedArchive.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/RegularFile.h"

#include <QCborStreamReader>
#include <cerrno>
#include <cmath>

namespace platform {

QByteArray KeyedArchive::encode(const QCborValue& root) { return root.toCbor(); }

KeyedArchive::ReadResult KeyedArchive::decode(const QByteArray& bytes)
{
    ReadResult r;
    if (bytes.isEmpty()) {
        r.status = Status::Corrupt;
        r.error = QStringLiteral("empty archive");
        return r;
    }
    QCborParserError err;
    qsizetype used = 0;
    {
        QCborStreamReader reader(bytes);
        r.value = QCborValue::fromCbor(reader);
        err.error = reader.lastError();
        used = reader.currentOffset();
    }
    if (err.error != QCborError::NoError) {
        r.status = Status::Corrupt;
        r.error = err.errorString();
        r.value = QCborValue();
        return r;
    }
    // Bytes after the first value mean the input is not one archive. For example, 10 bytes holding
    // a 7-byte value leave 3 over and are reported as corrupt.
    if (used != bytes.size()) {
        r.status = Status::Corrupt;
        r.error = QStringLiteral("trailing bytes after archive");
        r.value = QCborValue();
        return r;
    }
    r.status = Status::Ok;
    return r;
}

bool KeyedArchive::writeFile(const QString& path, const QCborValue& root, QString* error)
{
    return writeFileAtomically(path, encode(root), error);
}

KeyedArchive::ReadResult KeyedArchive::readFile(const QString& path, qint64 maxBytes)
{
    int err = 0;
    const std::optional<QByteArray> bytes = readRegularFile(path, maxBytes, &err);
    if (bytes)
        return decode(*bytes);
    ReadResult r;
    // A missing file, or a path through a non-directory, keeps the default Missing status with no
    // error text. Any other failure, including a non-regular file or one over maxBytes, is
    // Corrupt.
    if (err != ENOENT && err != ENOTDIR) {
        r.status = Status::Corrupt;
        r.error = regularFileError(err);
    }
    return r;
}

KeyedEncoder::KeyedEncoder(const QString& className) { map_.insert(KeyedArchive::ClassKey, className); }

void KeyedEncoder::encodeDate(const QString& key, const QDateTime& v)
{
    // An invalid date writes no entry, so decodeDate later reads the key as absent rather than
    // failed.
    if (v.isValid())
        map_.insert(key, archiveDate(v));
}

KeyedDecoder::KeyedDecoder(const QCborValue& v) : map_(v.toMap()), isMap_(v.isMap()) {}

QString KeyedDecoder::className() const { return map_.value(KeyedArchive::ClassKey).toString(); }

void KeyedDecoder::fail(const QString& key, const char* expected)
{
    // Only the first failure's message is kept; later failures just leave the flag set.
    if (!failed_)
        failure_ = QStringLiteral("value for \"%1\" is not %2").arg(key, QLatin1String(expected));
    failed_ = true;
}

std::optional<QString> KeyedDecoder::decodeString(const QString& key)
{
    const QCborValue v = map_.value(key);
    // Null counts as missing, like an absent key, in every typed read here.
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString()) {
        fail(key, "a string");
        return std::nullopt;
    }
    return v.toString();
}

std::optional<qint64> KeyedDecoder::decodeInt(const QString& key)
{
    const QCborValue v = map_.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isInteger()) {
        fail(key, "an integer");
        return std::nullopt;
    }
    return v.toInteger();
}

std::optional<bool> KeyedDecoder::decodeBool(const QString& key)
{
    const QCborValue v = map_.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isBool()) {
        fail(key, "a boolean");
        return std::nullopt;
    }
    return v.toBool();
}

std::optional<double> KeyedDecoder::decodeDouble(const QString& key)
{
    const QCborValue v = map_.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    // An integer entry also reads as a number, so 3 gives 3.0.
    if (v.isDouble())
        return v.toDouble();
    if (v.isInteger())
        return double(v.toInteger());
    fail(key, "a number");
    return std::nullopt;
}

std::optional<QByteArray> KeyedDecoder::decodeData(const QString& key)
{
    const QCborValue v = map_.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isByteArray()) {
        fail(key, "data");
        return std::nullopt;
    }
    return v.toByteArray();
}

std::optional<QDateTime> KeyedDecoder::decodeDate(const QString& key)
{
    const QCborValue v = map_.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    // Anything that is not a valid date-time value marks the decoder failed.
    auto d = unarchiveDate(v);
    if (!d)
        fail(key, "a date");
    return d;
}

qint64 cborInteger(const QCborValue& v, qint64 defaultValue)
{
    if (v.isInteger())
        return v.toInteger();
    if (v.isDouble()) {
        // Truncates toward zero: 3.9 gives 3 and -3.9 gives -3. NaN, infinities and 1e19 give the
        // default.
        const double d = v.toDouble();
        // 2^63 is the first double past the range.
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return qint64(d);
    }
    return defaultValue;
}

QCborValue archiveDate(const QDateTime& d)
{
    // Tag 0 (ISO 8601 text with milliseconds, in UTC).
    return QCborValue(d.toUTC());
}

std::optional<QDateTime> unarchiveDate(const QCborValue& v)
{
    // Only tagged date-time values decode; a plain string or number is rejected.
    if (!v.isDateTime())
        return std::nullopt;
    const QDateTime d = v.toDateTime();
    if (!d.isValid())
        return std::nullopt;
    return d;
}

} // namespace platform
