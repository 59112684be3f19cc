/*
 * Builds the binary upload. dataForSessions writes an envelope of header fields, device
 * identifiers, device properties, push token and launch options. It then writes a counted list of
 * session records and ends with a checksum of everything before it. Each session entry is either
 * bytes already encoded or live fields that sessionRecord encodes on the spot. sessionRecord
 * validates the whole session first, then writes its fields in a fixed order, its events relative
 * to the session start, and a pending crash report as one extra error.
 */
#include "analytics/DuzezuReportWriter.h"

#include "analytics/DuzezuGlobalVariableStorage.h"
#include "analytics/DuzezuNetworkUtil.h"
#include "analytics/DuzezuProtocolData.h"
#include "analytics/DuzezuUtil.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Log.h"

#include <QVariantList>

using P = DuzezuProtocolData;

// A session with no valid end time reports -1; otherwise the result is the length in milliseconds,
// which is 0 if the start is invalid.
int64_t DuzezuSessionFields::sessionLength() const
{
    if (!endTime.isValid())
        return -1;
    return DuzezuProtocolData::timeIntervalFrom(startTime, endTime);
}

std::optional<QByteArray> DuzezuReportWriter::sessionRecord(const DuzezuSessionFields& s)
{
    // All three collections are checked before any byte is written, so one null event name, event
    // or error drops the whole session instead of emitting part of it.
    for (auto it = s.eventCounts.cbegin(); it != s.eventCounts.cend(); ++it) {
        if (it.key().isNull()) {
            DZ_LOG3(QStringLiteral("DuzezuSession: eventName corrupted, session discarded"));
            return std::nullopt;
        }
    }
    for (const auto& e : s.eventLog) {
        if (!e) {
            DZ_LOG3(QStringLiteral("DuzezuSession: event corrupted, session discarded"));
            return std::nullopt;
        }
    }
    for (const auto& e : s.errors) {
        if (!e) {
            DZ_LOG3(QStringLiteral("DuzezuSession: error corrupted, session discarded"));
            return std::nullopt;
        }
    }

    QByteArray d;
    P::appendUshort(uint32_t(s.serializationVersion), d);
    P::appendString(s.appVersion, d);
    P::appendTimestamp(s.startTime, d);
    P::appendLong(s.sessionLength(), d);
    P::appendLong(s.totalPauseIntervalMillis, d);
    P::appendString(s.locale, d);
    P::appendString(s.timeZone, d);
    P::appendByte(DuzezuNetworkUtil::networkStatus(), d);
    P::appendString(s.userID.isNull() ? QStringLiteral("") : s.userID, d);
    P::appendBoolean(true, d);
    P::appendDouble(s.latitude, d);
    P::appendDouble(s.longitude, d);
    P::appendFloat(s.accuracy, d);
    P::appendInt(s.pageViewCount, d);
    // Two bytes of our own choosing: whether the session was found left
    // over (crashed), and a reserved 0.
    P::appendByte(s.crashed ? 1 : 0, d);
    P::appendByte(0, d);
    // Gender -1 is written as 0xFF; any other value goes through appendByte's one-byte cast.
    P::appendByte(s.gender == -1 ? 0xFF : s.gender, d);
    // A flag byte says whether a timestamp follows, so a reader must check it before reading the
    // age.
    P::appendBoolean(s.age.isValid(), d);
    if (s.age.isValid())
        P::appendTimestamp(s.age, d);

    P::appendUshort(uint32_t(s.eventCounts.size()), d);
    for (auto it = s.eventCounts.cbegin(); it != s.eventCounts.cend(); ++it) {
        P::appendString(it.key(), d);
        P::appendInt(it.value(), d);
    }
    P::appendUshort(uint32_t(s.eventLog.size()), d);
    const QDateTime start = s.startTime.toUTC(); // one time-zone conversion, not one per event
    for (const auto& e : s.eventLog)
        d.append(e->dataRelativeToSessionStart(start));
    P::appendBoolean(s.eventLogComplete, d);

    const bool crash = s.crashReportData.has_value();
    // A crash report counts as one more error in both the total and the listed count. It is
    // written after the others with an ID one above the highest: errors with IDs 4, 7 and 5 plus a
    // crash give a list count of 4 and crash ID 8.
    P::appendInt(s.totalErrorCount + (crash ? 1 : 0), d);
    P::appendUshort(uint32_t(s.errors.size() + (crash ? 1 : 0)), d);
    int32_t maxId = 0;
    for (const auto& e : s.errors) {
        e->appendToData(d);
        maxId = std::max(maxId, e->errorID);
    }
    if (crash) {
        P::appendUshort(uint32_t(maxId + 1), d);
        // The crash error is stamped with the time of writing, not the time of the crash.
        P::appendTimestamp(platform::Clock::shared().now(), d);
        P::appendString(QStringLiteral(""), d);
        P::appendString(QStringLiteral(""), d);
        P::appendString(QStringLiteral(""), d);
        P::appendByte(3, d);
        P::appendByte(1, d);
        P::appendLargeData(*s.crashReportData, d);
    }
    P::appendUshort(0, d);
    P::appendUshort(0, d);
    return d;
}

QByteArray DuzezuReportWriter::dataForSessions(const DuzezuSessionFields& sending, const EnvelopeContext& context,
                                               const QList<SessionEntry>& sessions)
{
    QByteArray d;
    const int platformCode = DuzezuUtil::isIPad() ? 8 : 2;
    P::appendUshort(ProtocolVersion, d);
    P::appendUshort(0, d);
    P::appendLong(0, d);
    P::appendUshort(0, d);
    P::appendUshort(uint32_t(platformCode), d);
    P::appendUshort(AgentVersion, d);
    DZ_LOG3(QStringLiteral("DuzezuSession: protocol[%1] platform[%2] agent[%3]").arg(ProtocolVersion).arg(platformCode).arg(AgentVersion));
    P::appendTimestamp(platform::Clock::shared().now(), d);
    P::appendString(sending.apiKey, d);
    P::appendString(sending.appVersion, d);

    // Identifiers, each only when present.
    QByteArray ids;
    int idCount = 0;
    const auto idfa = DuzezuUtil::getIdentifierForAdvertiser();
    if (idfa) {
        P::appendUshort(7, ids);
        P::appendString(*idfa, ids);
        ++idCount;
    }
    const auto idfv = DuzezuUtil::getIdentifierForVendor();
    if (idfv) {
        P::appendUshort(6, ids);
        P::appendString(*idfv, ids);
        ++idCount;
    }
    const auto stored = DuzezuUtil::getStoredIdentifierForVendor();
    // The stored vendor identifier becomes a second code-6 entry only when it is present and
    // differs from the current one, including when the current one is absent.
    if (stored && stored != idfv) {
        P::appendUshort(6, ids);
        P::appendString(*stored, ids);
        ++idCount;
    }
    const auto mac = DuzezuUtil::getMACUID();
    if (mac) {
        P::appendUshort(4, ids);
        P::appendShortData(*mac, ids);
        ++idCount;
    }
    P::appendUshort(uint32_t(idCount), d);
    d.append(ids);

    P::appendByte(0, d);
    P::appendBoolean(context.previousReportSuccessful, d);
    P::appendTimestamp(context.initialTimestamp, d);
    P::appendTimestamp(sending.startTime, d);

    const platform::DeviceInfo& device = platform::DeviceInfo::shared();
    // Screen sizes are truncated to whole numbers before becoming text, so 414.7 becomes "414".
    const QRectF screen = device.screenBounds();
    const QList<std::pair<QString, QString>> props{
        {QStringLiteral("device.model.1"), DuzezuUtil::devicePlatform()},
        {QStringLiteral("device.os.version"), device.systemVersion()},
        {QStringLiteral("scr.width"), QString::number(int(screen.width()))},
        {QStringLiteral("scr.height"), QString::number(int(screen.height()))},
    };
    P::appendUshort(uint32_t(props.size()), d);
    for (const auto& [k, v] : props) {
        P::appendString(k, d);
        P::appendString(v, d);
    }
    P::appendUshort(0, d);

    P::appendBoolean(sending.pushToken.has_value(), d);
    if (sending.pushToken)
        P::appendString(*sending.pushToken, d);

    const QVariantMap launch = DuzezuGlobalVariableStorage::sharedInstance().launchOptions();
    P::appendUshort(uint32_t(launch.size()), d);
    for (auto it = launch.cbegin(); it != launch.cend(); ++it) {
        P::appendString(it.key(), d);
        // A list value expands to its items and any other value becomes a one-item list, so each
        // key is followed by a value count and that many strings.
        const QVariantList values =
            it.value().typeId() == QMetaType::QVariantList ? it.value().toList() : QVariantList{it.value()};
        P::appendUshort(uint32_t(values.size()), d);
        for (const QVariant& v : values)
            P::appendString(platform::describeVariant(v), d);
    }

    QByteArray records;
    int count = 0;
    // Records are gathered before their count is written. Pre-encoded bytes are always counted,
    // while a null pointer or a session that sessionRecord rejects is skipped, so three entries
    // with one corrupt session give a count of 2.
    for (const SessionEntry& entry : sessions) {
        if (const auto* bytes = std::get_if<QByteArray>(&entry)) {
            records.append(*bytes);
            ++count;
        } else if (const auto& s = std::get<std::shared_ptr<const DuzezuSessionFields>>(entry)) {
            if (const auto rec = sessionRecord(*s)) {
                records.append(*rec);
                ++count;
            }
        }
    }
    DZ_LOG3(QStringLiteral("DuzezuSession: sessionCount[%1]").arg(count));
    P::appendUshort(uint32_t(count), d);
    d.append(records);

    // The checksum covers every byte written so far and is appended after them, so it does not
    // cover itself.
    const uint32_t crc = DuzezuUtil::dataChecksum(d);
    DZ_LOG3(QStringLiteral("DuzezuSession: sessions data checksum [%1]").arg(int32_t(crc)));
    P::appendInt(int32_t(crc), d);
    return d;
}
