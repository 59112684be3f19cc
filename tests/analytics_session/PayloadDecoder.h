/*
 * Decodes an upload payload into plain structs by reading every field in wire order through a
 * WireReader. decode reads the header, identifiers, device properties, push token and launch
 * options, then calls readSession once per counted session, and last checks a trailing CRC-32.
 * Fields the structs do not keep are still read and dropped so the cursor stays aligned for what
 * follows. Each list is preceded by a 16-bit count, and each optional value by a one-byte flag.
 */
#pragma once
// A reader of upload payloads written from the wire format alone, so tests
// check what a server would see rather than what the writer meant.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include "tests/common/WireReader.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace payload {

struct Event {
    int id = 0;
    QString name;
    QMap<QString, QString> parameters;
    int64_t offset = 0, duration = 0;
};

struct Error {
    int id = 0;
    int64_t time = 0;
    QString errorID, message, exception;
    int type = 0;
    QByteArray report;
};

struct Session {
    int version = 0;
    QString appVersion;
    int64_t start = 0, length = 0, pauseTotal = 0;
    QString locale, timeZone, userID;
    int network = 0;
    double latitude = 0, longitude = 0;
    float accuracy = 0;
    int pageViews = 0;
    int crashedByte = 0;
    int gender = 0;
    std::optional<int64_t> birthYear;
    QMap<QString, int> eventCounts;
    QList<Event> events;
    bool eventLogComplete = false;
    int errorTotal = 0;
    QList<Error> errors;
};

struct Payload {
    int protocol = 0, platform = 0, agent = 0;
    int64_t time = 0;
    QString apiKey, appVersion;
    int identifierCount = 0;
    bool previousReportSuccessful = false;
    int64_t initialTimestamp = 0, sessionTimestamp = 0;
    QMap<QString, QString> deviceProperties;
    std::optional<QString> pushToken;
    QMap<QString, QStringList> launchOptions;
    QList<Session> sessions;
    bool checksumOk = false;
};

using Reader = testsupport::WireReader;

// Reads one session record; the reader must sit at its first byte and is left just past the
// record's two trailing 16-bit fields.
inline Session readSession(Reader& r)
{
    Session s;
    s.version = r.u16();
    s.appVersion = r.str();
    s.start = r.i64();
    s.length = r.i64();
    s.pauseTotal = r.i64();
    s.locale = r.str();
    s.timeZone = r.str();
    s.network = r.u8();
    s.userID = r.str();
    // Read only to advance the cursor; the value is not kept.
    r.u8();
    s.latitude = r.f64();
    s.longitude = r.f64();
    s.accuracy = r.f32();
    s.pageViews = r.i32();
    s.crashedByte = r.u8();
    r.u8();
    s.gender = r.u8();
    // A nonzero flag means an 8-byte birth year follows; zero leaves birthYear empty.
    if (r.u8())
        s.birthYear = r.i64();
    for (int i = 0, n = r.u16(); i < n; ++i) {
        const QString name = r.str();
        // The name is read in its own statement first because the order in which function
        // arguments are evaluated is unspecified, so the key and count could otherwise swap.
        s.eventCounts.insert(name, r.i32());
    }
    for (int i = 0, n = r.u16(); i < n; ++i) {
        Event e;
        e.id = r.u16();
        e.name = r.str();
        for (int j = 0, m = r.u16(); j < m; ++j) {
            const QString k = r.str();
            e.parameters.insert(k, r.str());
        }
        e.offset = r.i64();
        e.duration = r.i64();
        s.events << e;
    }
    // Any nonzero byte counts as complete.
    s.eventLogComplete = r.u8() != 0;
    s.errorTotal = r.i32();
    for (int i = 0, n = r.u16(); i < n; ++i) {
        Error e;
        e.id = r.u16();
        e.time = r.i64();
        e.errorID = r.str();
        e.message = r.str();
        e.exception = r.str();
        e.type = r.u8();
        if (r.u8())
            e.report = r.bytes(r.i32());
        s.errors << e;
    }
    // Two trailing fields read only to reach the next record.
    r.u16();
    r.u16();
    return s;
}

// Throws std::runtime_error on a payload that does not parse to its end.
inline Payload decode(const QByteArray& b)
{
    // The reader walks b from its start; every read moves the shared cursor, so the order of the
    // reads below is the wire format.
    Reader r(b);
    Payload p;
    p.protocol = r.u16();
    // Three header fields read and discarded.
    r.u16();
    r.i64();
    r.u16();
    p.platform = r.u16();
    p.agent = r.u16();
    p.time = r.i64();
    p.apiKey = r.str();
    p.appVersion = r.str();
    p.identifierCount = r.u16();
    for (int i = 0; i < p.identifierCount; ++i) {
        const int type = r.u16();
        // An identifier of type 4 is raw bytes with a 16-bit length, any other type a string;
        // misreading one shifts every later field.
        if (type == 4)
            r.bytes(r.u16());
        else
            r.str();
    }
    r.u8();
    p.previousReportSuccessful = r.u8() != 0;
    p.initialTimestamp = r.i64();
    p.sessionTimestamp = r.i64();
    for (int i = 0, n = r.u16(); i < n; ++i) {
        const QString k = r.str();
        p.deviceProperties.insert(k, r.str());
    }
    r.u16();
    if (r.u8())
        p.pushToken = r.str();
    for (int i = 0, n = r.u16(); i < n; ++i) {
        const QString k = r.str();
        QStringList values;
        for (int j = 0, m = r.u16(); j < m; ++j)
            values << r.str();
        p.launchOptions.insert(k, values);
    }
    for (int i = 0, n = r.u16(); i < n; ++i)
        p.sessions << readSession(r);
    // The checksum covers every byte before this offset.
    const qsizetype body = r.pos();
    const uint32_t crc = uint32_t(r.i32());
    if (r.pos() != b.size())
        throw std::runtime_error("bytes after the checksum");
    // A wrong checksum does not throw; tests read checksumOk instead. For example, a 100-byte
    // payload gives body 96, so the CRC, seeded with 0, runs over bytes 0 to 95.
    p.checksumOk = crc == uint32_t(crc32(0, reinterpret_cast<const Bytef*>(b.constData()), uInt(body)));
    return p;
}

} // namespace payload
