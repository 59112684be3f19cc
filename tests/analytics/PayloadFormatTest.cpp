// The payload is checked by a reader written from the wire format alone: it
// shares no code with the writer.
#include "AnalyticsFixture.h"
#include "tests/common/WireReader.h"

#include "analytics/DuzezuEvent.h"
#include "analytics/DuzezuKeychainWrapper.h"
#include "analytics/DuzezuProtocolData.h"
#include "analytics/DuzezuReportWriter.h"
#include "platform/foundation/KeyedArchive.h"

#include <QCborMap>

#include <QCryptographicHash>

#include <cstring>
#include <zlib.h>

namespace {

using Reader = testsupport::WireReader;

// A fixed UTC start keeps every millisecond timestamp and offset in these tests exact.
class PayloadFormatTest : public AnalyticsTest {
protected:
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1690000000000LL, QTimeZone::utc());
};

TEST_F(PayloadFormatTest, EnvelopeAndSessionRecordReadBackFieldByField)
{
    // Sets the fixture's hardware address; its SHA-1 appears later as one of the identifiers.
    system.address = QStringLiteral("A0:B1:C2:D3:E4:F5");
    // A stored vendor identifier that differs from the current one.
    DuzezuUtil::storeIdentifierForVendor(QStringLiteral("99999999-8888-7777-6666-555555555555"));
    auto& store = DuzezuGlobalVariableStorage::sharedInstance();
    // Launch option values are lists; non-string members such as 7 are written as their text.
    store.setLaunchOption(QStringLiteral("UIApplicationLaunchOptionsURLKey"), QVariantList{QStringLiteral("alarm://x")});
    store.setLaunchOption(QStringLiteral("count"), QVariantList{7, QStringLiteral("b")});

    DuzezuSessionFields s;
    s.apiKey = QStringLiteral("KEY123");
    s.appVersion = QStringLiteral("2.5");
    s.startTime = start;
    s.endTime = start.addMSecs(61500);
    s.totalPauseIntervalMillis = 1200;
    s.locale = QStringLiteral("de_DE");
    s.timeZone = QStringLiteral("Europe/Berlin");
    s.userID = QStringLiteral("user-1");
    s.latitude = 52.52;
    s.longitude = 13.405;
    s.accuracy = 12.5f;
    s.pageViewCount = 4;
    s.gender = -1;
    s.age = QDateTime(QDate(1980, 1, 1), QTime(0, 0), QTimeZone::utc());
    s.eventCounts = {{QStringLiteral("open"), 3}, {QStringLiteral("ring"), 1}};
    s.pushToken = QStringLiteral("abcdef01");
    // The session being sent is passed as a live record to be encoded, while stored is
    // already-encoded bytes that are copied as they are.
    auto sending = std::make_shared<DuzezuSessionFields>(s);

    const QByteArray stored("\x01\x02\x03", 3);
    // Marks the previous report as successful and gives its time, which is read back below.
    DuzezuReportWriter::EnvelopeContext ctx{true, start.addDays(-30)};
    const QByteArray p = DuzezuReportWriter::dataForSessions(s, ctx, {stored, sending});

    // Reads front to back, each call consuming its width; a string is a u16 length followed by
    // that many UTF-8 bytes, as the appendString checks below show.
    Reader r(p);
    EXPECT_EQ(r.u16(), 27);
    EXPECT_EQ(r.u16(), 0);
    EXPECT_EQ(r.i64(), 0);
    EXPECT_EQ(r.u16(), 0);
    EXPECT_EQ(r.u16(), 2); // not a pad
    EXPECT_EQ(r.u16(), 118);
    // The fixture clock's current time, not the session start.
    EXPECT_EQ(r.i64(), 1700000000123LL); // now
    EXPECT_EQ(r.str(), "KEY123");
    EXPECT_EQ(r.str(), "2.5");
    // Four identifier entries, each a u16 kind then its value; the stored vendor identifier
    // differs from the current one, so both are written, and the MAC entry is a 20-byte hash with
    // its own u16 length.
    ASSERT_EQ(r.u16(), 4);
    EXPECT_EQ(r.u16(), 7);
    EXPECT_EQ(r.str(), device.advertisingID);
    EXPECT_EQ(r.u16(), 6);
    EXPECT_EQ(r.str(), system.vendorID);
    EXPECT_EQ(r.u16(), 6);
    EXPECT_EQ(r.str(), "99999999-8888-7777-6666-555555555555");
    EXPECT_EQ(r.u16(), 4);
    ASSERT_EQ(r.u16(), 20);
    EXPECT_EQ(r.bytes(20), QCryptographicHash::hash("A0:B1:C2:D3:E4:F5", QCryptographicHash::Sha1));
    EXPECT_EQ(r.u8(), 0);
    EXPECT_EQ(r.u8(), 1); // previous report successful
    EXPECT_EQ(r.i64(), start.addDays(-30).toMSecsSinceEpoch());
    EXPECT_EQ(r.i64(), start.toMSecsSinceEpoch());
    // Device properties are read into a map, so their order in the payload is not tested.
    ASSERT_EQ(r.u16(), 4);
    QMap<QString, QString> props;
    for (int i = 0; i < 4; ++i) {
        const QString k = r.str();
        props[k] = r.str();
    }
    EXPECT_EQ(props.value("device.model.1"), "iPhone4,1");
    EXPECT_EQ(props.value("device.os.version"), "6.1");
    EXPECT_EQ(props.value("scr.width"), "320");
    EXPECT_EQ(props.value("scr.height"), "480");
    EXPECT_EQ(r.u16(), 0);
    // Presence byte for the push token that follows.
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.str(), "abcdef01");
    // Each launch option is a key, a u16 count and that many strings.
    ASSERT_EQ(r.u16(), 2);
    QMap<QString, QStringList> launch;
    for (int i = 0; i < 2; ++i) {
        const QString k = r.str();
        const int n = r.u16();
        for (int j = 0; j < n; ++j)
            launch[k] << r.str();
    }
    EXPECT_EQ(launch.value("UIApplicationLaunchOptionsURLKey"), QStringList{"alarm://x"});
    EXPECT_EQ(launch.value("count"), (QStringList{"7", "b"}));
    // The stored bytes come first, copied verbatim, and the live record follows.
    ASSERT_EQ(r.u16(), 2); // sessions
    EXPECT_EQ(r.bytes(3), stored);

    // The session record.
    EXPECT_EQ(r.u16(), 1);
    EXPECT_EQ(r.str(), "2.5");
    EXPECT_EQ(r.i64(), start.toMSecsSinceEpoch());
    // End is written as a duration from start (61500 ms), not as a timestamp; the pause total
    // follows.
    EXPECT_EQ(r.i64(), 61500);
    EXPECT_EQ(r.i64(), 1200);
    EXPECT_EQ(r.str(), "de_DE");
    EXPECT_EQ(r.str(), "Europe/Berlin");
    EXPECT_EQ(r.u8(), 0); // network status before reachability is known
    EXPECT_EQ(r.str(), "user-1");
    // Presence byte, then latitude and longitude as doubles and accuracy as a float.
    EXPECT_EQ(r.u8(), 1);
    EXPECT_DOUBLE_EQ(r.f64(), 52.52);
    EXPECT_DOUBLE_EQ(r.f64(), 13.405);
    EXPECT_FLOAT_EQ(r.f32(), 12.5f);
    EXPECT_EQ(r.i32(), 4);
    EXPECT_EQ(r.u8(), 0); // not crashed
    EXPECT_EQ(r.u8(), 0);
    // Gender -1 fits in one byte as 0xFF.
    EXPECT_EQ(r.u8(), 0xFF); // gender unknown
    // Presence byte, then the birth date as epoch milliseconds.
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.i64(), s.age.toMSecsSinceEpoch());
    ASSERT_EQ(r.u16(), 2);
    QMap<QString, int> counts;
    for (int i = 0; i < 2; ++i) {
        const QString k = r.str();
        counts[k] = r.i32();
    }
    EXPECT_EQ(counts.value("open"), 3);
    EXPECT_EQ(counts.value("ring"), 1);
    EXPECT_EQ(r.u16(), 0); // event log
    EXPECT_EQ(r.u8(), 1);  // complete
    EXPECT_EQ(r.i32(), 0);
    EXPECT_EQ(r.u16(), 0);
    EXPECT_EQ(r.u16(), 0);
    EXPECT_EQ(r.u16(), 0);

    // The checksum covers every byte before it.
    const qsizetype body = r.pos();
    const uint32_t crc = uint32_t(r.i32());
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(p.constData()), uInt(body))));
}

TEST_F(PayloadFormatTest, EventAndErrorRecordsReadBack)
{
    DuzezuSessionFields s;
    s.apiKey = QStringLiteral("K");
    s.startTime = start;
    s.gender = 1;
    s.totalErrorCount = 12;

    // Events created now start 2000 ms after the session start, which becomes their offset.
    clock.set(start.addMSecs(2000));
    auto plain = std::make_shared<DuzezuEvent>(QStringLiteral("plain"));
    auto timed = std::make_shared<DuzezuEvent>(QStringLiteral("timed"), true,
                                               QVariantMap{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("x")}});
    timed->ended = timed->started.addMSecs(1500);
    // Timed but never ended, so its duration is written as 0.
    auto never = std::make_shared<DuzezuEvent>(QStringLiteral("never ended"), true);
    // Offsets past 2^31 ms wrap into 32 bits before widening.
    auto late = std::make_shared<DuzezuEvent>(QStringLiteral("late"));
    // start plus 2^31 + 5 ms, which reads back as -2^31 + 5 after the 32-bit wrap.
    late->started = start.addMSecs(2147483648LL + 5);
    s.eventLog = {plain, timed, never, late};
    s.eventLogComplete = false;

    auto e1 = DuzezuError::errorWithString(QStringLiteral("E1"), QStringLiteral("msg"), QStringLiteral("name: reason"), 2, {});
    // Null strings and a 4-byte live report, to show how empty fields and a report body are
    // written.
    auto e2 = DuzezuError::errorWithString(QString(), QString(), QString(), 1, QByteArray("live", 4));
    e2->errorID = 70000; // written with its low 16 bits
    s.errors = {e1, e2};
    // Crash data adds a third error record and raises the written error total from 12 to 13.
    s.crashReportData = QByteArray("crashlog", 8);

    // Empty when the record cannot be built, as the corrupt case in the next test shows.
    const auto rec = DuzezuReportWriter::sessionRecord(s);
    ASSERT_TRUE(rec.has_value());
    Reader r(*rec);
    // Skip the fields checked in the first test, in the writer's order.
    r.u16();
    r.str();
    r.i64();
    // An unset end time is written as -1.
    EXPECT_EQ(r.i64(), -1); // still running
    r.i64();
    r.str();
    r.str();
    r.u8();
    // A null user ID is written as an empty string.
    EXPECT_EQ(r.str(), ""); // no user ID
    r.u8();
    r.f64();
    r.f64();
    r.f32();
    r.i32();
    r.u8();
    r.u8();
    EXPECT_EQ(r.u8(), 1);   // male
    // With no birth date the presence byte is 0 and no timestamp follows.
    EXPECT_EQ(r.u8(), 0);   // no birth year
    EXPECT_EQ(r.u16(), 0);  // counts
    ASSERT_EQ(r.u16(), 4);

    struct Ev {
        int id;
        QString name;
        QMap<QString, QString> params;
        int64_t offset, duration;
    };
    std::vector<Ev> evs;
    // Each event is an id, a name, a u16 count of parameter pairs, an offset from session start
    // and a duration; ids number the log from 1 in order.
    for (int i = 0; i < 4; ++i) {
        Ev e;
        e.id = r.u16();
        e.name = r.str();
        const int n = r.u16();
        for (int j = 0; j < n; ++j) {
            const QString k = r.str();
            e.params[k] = r.str();
        }
        e.offset = r.i64();
        e.duration = r.i64();
        evs.push_back(e);
    }
    EXPECT_EQ(evs[0].id, 1);
    EXPECT_EQ(evs[0].name, "plain");
    EXPECT_EQ(evs[0].offset, 2000);
    EXPECT_EQ(evs[0].duration, 0);
    EXPECT_EQ(evs[1].id, 2);
    EXPECT_EQ(evs[1].params, (QMap<QString, QString>{{"a", "1"}, {"b", "x"}}));
    EXPECT_EQ(evs[1].duration, 1500);
    EXPECT_EQ(evs[2].duration, 0);
    EXPECT_EQ(evs[3].offset, -2147483648LL + 5);
    // eventLogComplete was set to false.
    EXPECT_EQ(r.u8(), 0); // incomplete

    EXPECT_EQ(r.i32(), 13); // total + the crash
    ASSERT_EQ(r.u16(), 3);
    // First error: no report.
    EXPECT_EQ(r.u16(), 1);
    // The error's timestamp is the clock when it was created, start plus 2000 ms.
    EXPECT_EQ(r.i64(), start.addMSecs(2000).toMSecsSinceEpoch());
    EXPECT_EQ(r.str(), "E1");
    EXPECT_EQ(r.str(), "msg");
    EXPECT_EQ(r.str(), "name: reason");
    EXPECT_EQ(r.u8(), 2);
    EXPECT_EQ(r.u8(), 0);
    // Second: empty strings, a live report.
    EXPECT_EQ(r.u16(), 70000 & 0xFFFF);
    r.i64();
    EXPECT_EQ(r.str(), "");
    EXPECT_EQ(r.str(), "");
    EXPECT_EQ(r.str(), "");
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.u8(), 1);
    ASSERT_EQ(r.i32(), 4);
    EXPECT_EQ(r.bytes(4), "live");
    // The crash error: next identifier after the largest, type 3.
    EXPECT_EQ(r.u16(), 70001 & 0xFFFF);
    // The crash error is stamped with the clock's time while the record is written.
    EXPECT_EQ(r.i64(), clock.now().toMSecsSinceEpoch());
    EXPECT_EQ(r.str(), "");
    EXPECT_EQ(r.str(), "");
    EXPECT_EQ(r.str(), "");
    EXPECT_EQ(r.u8(), 3);
    EXPECT_EQ(r.u8(), 1);
    ASSERT_EQ(r.i32(), 8);
    EXPECT_EQ(r.bytes(8), "crashlog");
    EXPECT_EQ(r.u16(), 0);
    EXPECT_EQ(r.u16(), 0);
    EXPECT_TRUE(r.atEnd());
}

TEST_F(PayloadFormatTest, EmptyPayloadAndCorruptRecordsKeepTheEnvelope)
{
    DuzezuSessionFields s;
    auto corrupt = std::make_shared<DuzezuSessionFields>();
    // A null entry in the event log makes sessionRecord give up on the whole record.
    corrupt->eventLog.append(nullptr);
    EXPECT_FALSE(DuzezuReportWriter::sessionRecord(*corrupt).has_value());

    // The corrupt record is left out but the envelope is still written, so the last six bytes are
    // the u16 session count and the 32-bit checksum.
    const QByteArray p = DuzezuReportWriter::dataForSessions(s, {}, {corrupt});
    // No identifier of the stored kind, no MAC: 2 identifiers; count 0 at the end.
    Reader tail(p.right(6));
    EXPECT_EQ(tail.u16(), 0);
    // The checksum covers every byte except its own four.
    EXPECT_EQ(uint32_t(tail.i32()), uint32_t(crc32(0, reinterpret_cast<const Bytef*>(p.constData()), uInt(p.size() - 4))));
}

TEST_F(PayloadFormatTest, PrimitiveEdgeCases)
{
    struct StringCase {
        const char* name;
        QString in;
        QByteArray expectUtf8;
    };
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    // The cap is 255 UTF-16 units and a surrogate pair is never split: 254 letters plus a 2-unit
    // pair would make 256, so the pair and everything after it is dropped, while 253 plus the pair
    // makes 255 and is kept, giving 257 UTF-8 bytes. Null and an unpaired surrogate both write a
    // zero length.
    const std::vector<StringCase> strings{
        {"300 characters", QString(300, QLatin1Char('a')), QByteArray(255, 'a')},
        {"cut before a pair", QString(254, QLatin1Char('a')) + pair + QStringLiteral("zz"), QByteArray(254, 'a')},
        {"pair kept below the limit", QString(253, QLatin1Char('a')) + pair + QStringLiteral("zz"),
         QByteArray(253, 'a') + pair.toUtf8()},
        {"null", QString(), QByteArray()},
        {"unpaired surrogate", QString(QChar(0xD800)), QByteArray()},
    };
    for (const auto& c : strings) {
        SCOPED_TRACE(c.name);
        QByteArray d;
        DuzezuProtocolData::appendString(c.in, d);
        Reader r(d);
        const int n = r.u16();
        EXPECT_EQ(r.bytes(n), c.expectUtf8);
        EXPECT_TRUE(r.atEnd());
    }

    QByteArray d;
    // An invalid QDateTime is written as 0, and a time before the epoch keeps its sign.
    DuzezuProtocolData::appendTimestamp(QDateTime(), d);
    DuzezuProtocolData::appendTimestamp(QDateTime::fromMSecsSinceEpoch(-1500, QTimeZone::utc()), d);
    // Tiny data has a one-byte length: 300 wraps to 44 and only 44 bytes are written after it.
    DuzezuProtocolData::appendTinyData(QByteArray(300, 'x'), d);
    Reader r(d);
    EXPECT_EQ(r.i64(), 0);
    EXPECT_EQ(r.i64(), -1500);
    EXPECT_EQ(r.u8(), 300 & 0xFF);
    EXPECT_EQ(r.bytes(300 & 0xFF), QByteArray(300 & 0xFF, 'x'));
    EXPECT_TRUE(r.atEnd());

    // An invalid first time gives 0; otherwise the result is the second time minus the first, so
    // an end 250 ms earlier gives -250.
    EXPECT_EQ(DuzezuProtocolData::timeIntervalFrom(QDateTime(), start), 0);
    EXPECT_EQ(DuzezuProtocolData::timeIntervalFrom(start, start.addMSecs(-250)), -250);
}

TEST_F(PayloadFormatTest, OneVendorEntryWhenTheStoredIdentifierMatches)
{
    // With the stored vendor identifier equal to the current one, only one vendor entry is written
    // and the identifier count drops to 2.
    DuzezuUtil::storeIdentifierForVendor(system.vendorID);
    DuzezuSessionFields s;
    const QByteArray p = DuzezuReportWriter::dataForSessions(s, {}, {});
    Reader r(p);
    // Skips the 26 bytes of fixed-width header fields, then the API key and version strings.
    r.bytes(2 + 2 + 8 + 2 + 2 + 2 + 8);
    r.str();
    r.str();
    ASSERT_EQ(r.u16(), 2);
    EXPECT_EQ(r.u16(), 7);
    r.str();
    EXPECT_EQ(r.u16(), 6);
    EXPECT_EQ(r.str(), system.vendorID);
    EXPECT_EQ(r.u8(), 0);
}

TEST_F(PayloadFormatTest, EventsAndErrorsSurviveTheirArchives)
{
    DuzezuEvent e(QStringLiteral("n"), true, {{QStringLiteral("k"), QStringLiteral("v")}});
    e.ended = e.started.addSecs(3);
    e.automaticallyEnded = true;
    // Event round trip through KeyedArchive; equality is judged by the encoded bytes relative to a
    // session start.
    const auto back = DuzezuEvent::decode(platform::KeyedArchive::decode(platform::KeyedArchive::encode(e.encode())).value);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dataRelativeToSessionStart(start), e.dataRelativeToSessionStart(start));
    EXPECT_TRUE(back->automaticallyEnded);

    auto err = DuzezuError::errorWithString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), 2, QByteArray("r"));
    // Errors are decoded straight from CBOR and compared by the bytes each one writes.
    const auto eback = DuzezuError::decode(err->encode());
    ASSERT_TRUE(eback);
    QByteArray x, y;
    err->appendToData(x);
    eback->appendToData(y);
    EXPECT_EQ(x, y);

    // Wrong types make a record unreadable rather than half-read.
    QCborMap bad = e.encode().toMap();
    // Replacing a boolean with text must make decoding fail outright.
    bad.insert(QStringLiteral("timed"), QStringLiteral("yes"));
    EXPECT_FALSE(DuzezuEvent::decode(bad));
    EXPECT_FALSE(DuzezuError::decode(QCborValue(42)));
}

TEST_F(PayloadFormatTest, ParameterUpdatesKeepTheLimit)
{
    QVariantMap ten;
    // Ten parameters fill the event, so the new key in the first update is dropped while the map
    // stays unchanged.
    for (int i = 0; i < 10; ++i)
        ten.insert(QStringLiteral("p%1").arg(i), i);
    DuzezuEvent e(QStringLiteral("e"), true, ten);
    e.updateParameters({{QStringLiteral("new"), 1}});
    EXPECT_EQ(e.parameters, ten);
    // An existing key can still be changed, and a null value removes its key.
    e.updateParameters({{QStringLiteral("p1"), QStringLiteral("changed")}, {QStringLiteral("p2"), QVariant()}});
    EXPECT_EQ(e.parameters.value(QStringLiteral("p1")), QStringLiteral("changed"));
    EXPECT_FALSE(e.parameters.contains(QStringLiteral("p2")));
}

} // namespace
