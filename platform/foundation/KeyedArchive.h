#pragma once
#include <QByteArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QString>

#include <optional>

namespace platform {

// Keyed archives: CBOR files whose root is any CBOR value; archived objects
// are maps with a "$class" entry and one entry per key. Reading never
// crashes: a file that does not decode is reported so the caller can delete
// or ignore it.
class KeyedArchive {
public:
    enum class Status { Ok, Missing, Corrupt };
    struct ReadResult {
        Status status = Status::Missing;
        QCborValue value;
        QString error; // why a file is corrupt
        bool ok() const { return status == Status::Ok; }
    };

    static QByteArray encode(const QCborValue& root);
    static ReadResult decode(const QByteArray& bytes);

    // No archive of the app comes near this; a larger file is corrupt.
    static constexpr qint64 MaxFileSize = 64 * 1024 * 1024;

    // Written atomically: a failed write keeps the previous file.
    static bool writeFile(const QString& path, const QCborValue& root, QString* error = nullptr);
    // Reads only a regular file of at most maxBytes (readRegularFile): what
    // else is at the path (a link, a pipe, a folder, a huge file) is corrupt.
    static ReadResult readFile(const QString& path, qint64 maxBytes = MaxFileSize);

    static inline const QString ClassKey = QStringLiteral("$class");
};

// Builds one archived object.
class KeyedEncoder {
public:
    explicit KeyedEncoder(const QString& className);
    void encodeObject(const QString& key, const QCborValue& v) { map_.insert(key, v); }
    void encodeString(const QString& key, const QString& v) { map_.insert(key, v); }
    void encodeInt(const QString& key, qint64 v) { map_.insert(key, v); }
    void encodeBool(const QString& key, bool v) { map_.insert(key, v); }
    void encodeDouble(const QString& key, double v) { map_.insert(key, v); }
    void encodeData(const QString& key, const QByteArray& v) { map_.insert(key, v); }
    void encodeDate(const QString& key, const QDateTime& v);
    QCborValue value() const { return map_; }

private:
    QCborMap map_;
};

// Typed reads from one archived object. A missing key reads as empty; a
// key of the wrong type reads as empty and marks the decoder failed, so the
// caller can treat the object as corrupt.
class KeyedDecoder {
public:
    explicit KeyedDecoder(const QCborValue& v);
    bool isObject() const { return isMap_; }
    QString className() const;
    bool contains(const QString& key) const { return map_.contains(key); }

    std::optional<QString> decodeString(const QString& key);
    std::optional<qint64> decodeInt(const QString& key);
    std::optional<bool> decodeBool(const QString& key);
    std::optional<double> decodeDouble(const QString& key);
    std::optional<QByteArray> decodeData(const QString& key);
    std::optional<QDateTime> decodeDate(const QString& key);
    QCborValue decodeObject(const QString& key) const { return map_.value(key); }

    bool failed() const { return failed_; }
    const QString& failure() const { return failure_; }

private:
    void fail(const QString& key, const char* expected);
    QCborMap map_;
    bool isMap_ = false;
    bool failed_ = false;
    QString failure_;
};

// A CBOR number as an integer: integers as they are, finite doubles within
// range truncated, anything else the default. (Qt's own conversion of a
// double out of range is undefined.)
qint64 cborInteger(const QCborValue& v, qint64 defaultValue = 0);

// Dates travel as standard CBOR date-time values (tag 0, milliseconds kept).
QCborValue archiveDate(const QDateTime& d);
std::optional<QDateTime> unarchiveDate(const QCborValue& v);

} // namespace platform
