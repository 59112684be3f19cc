/*
 * Builds, serializes and restores the event and error records of a session. Each new event or
 * error takes the next number of its kind from the auto-increment counter and stamps the current
 * clock time in UTC. dataRelativeToSessionStart and appendToData write the compact binary form
 * through DuzezuProtocolData, with event times given as offsets from the session start. encode and
 * decode round-trip each record through a keyed CBOR archive tagged with its class name. Decoding
 * builds records through private constructors that skip the counter, so a restored record keeps
 * its stored number and uses up none.
 */
#include "analytics/DuzezuEvent.h"

#include "analytics/DuzezuProtocolData.h"
#include "analytics/DuzezuReachability.h"
#include "analytics/DuzezuUtil.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"

#include <QCborMap>

DuzezuEvent::DuzezuEvent(const QString& n, bool t, const QVariantMap& p)
    : name(n),
      // Held in UTC: writing a record then needs no time-zone work per event.
      started(platform::Clock::shared().now().toUTC()),
      timed(t),
      parameters(p),
      eventLogId(DuzezuAutoIncrement::instance().nextCountFor(DuzezuAutoIncrement::EventKind))
{
    DZ_LOG3(QStringLiteral("DuzezuEvent: initWithName eventLogId[%1]").arg(eventLogId));
}

void DuzezuEvent::updateParameters(const QVariantMap& update)
{
    // An empty update returns early and leaves the parameters as they are.
    if (update.isEmpty())
        return;
    // Changes go to a copy so that a rejected update leaves nothing half applied. For example, 9
    // entries plus 2 new keys gives 11, so the whole update is dropped, removals included.
    QVariantMap next = parameters;
    for (auto it = update.cbegin(); it != update.cend(); ++it) {
        // A null value deletes its key, and deleting a key that is absent changes nothing.
        if (it.value().isNull())
            next.remove(it.key());
        else
            next.insert(it.key(), it.value());
    }
    // Only the size after removals counts, so one call can add a key when it also removes another.
    if (next.size() <= MAX_EVENT_PARAMETERS)
        parameters = next;
}

int64_t DuzezuEvent::startOffsetFromSessionStart(const QDateTime& sessionStart) const
{
    // The interval is cut to its low 32 bits and then read as signed. A result of 4294967301 gives
    // 5, and 3000000000 gives -1294967296.
    return int64_t(int32_t(uint32_t(DuzezuProtocolData::timeIntervalFrom(sessionStart, started))));
}

int64_t DuzezuEvent::duration() const
{
    // Untimed events and timed events not yet ended both report 0, so an unterminated event is
    // written with zero duration.
    if (!timed || !ended.isValid())
        return 0;
    return int64_t(int32_t(uint32_t(DuzezuProtocolData::timeIntervalFrom(started, ended))));
}

QByteArray DuzezuEvent::dataRelativeToSessionStart(const QDateTime& sessionStart) const
{
    QByteArray d;
    // The order of these appends is the record layout: number, name, parameter count, key and
    // value string pairs, start offset, duration.
    DuzezuProtocolData::appendUshort(uint32_t(eventLogId), d);
    DuzezuProtocolData::appendString(name, d);
    DuzezuProtocolData::appendUshort(uint32_t(parameters.size()), d);
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        DuzezuProtocolData::appendString(it.key(), d);
        // Values go out as their text description, so the binary form keeps no value types.
        DuzezuProtocolData::appendString(platform::describeVariant(it.value()), d);
    }
    DuzezuProtocolData::appendLong(startOffsetFromSessionStart(sessionStart), d);
    DuzezuProtocolData::appendLong(duration(), d);
    return d;
}

QCborValue DuzezuEvent::encode() const
{
    platform::KeyedEncoder e(QStringLiteral("DuzezuEvent"));
    e.encodeString(QStringLiteral("name"), name);
    e.encodeDate(QStringLiteral("started"), started);
    e.encodeDate(QStringLiteral("ended"), ended);
    e.encodeBool(QStringLiteral("timed"), timed);
    // The key is left out when there are no parameters, and decode reads a missing key as an empty
    // map.
    if (!parameters.isEmpty())
        e.encodeObject(QStringLiteral("parameters"), QCborValue::fromVariant(parameters));
    e.encodeBool(QStringLiteral("automaticallyEnded"), automaticallyEnded);
    e.encodeInt(QStringLiteral("eventLogId"), eventLogId);
    return e.value();
}

std::shared_ptr<DuzezuEvent> DuzezuEvent::decode(const QCborValue& v)
{
    platform::KeyedDecoder dec(v);
    if (!dec.isObject() || dec.className() != QLatin1String("DuzezuEvent"))
        return nullptr;
    std::shared_ptr<DuzezuEvent> e(new DuzezuEvent);
    e->name = dec.decodeString(QStringLiteral("name")).value_or(QString());
    e->started = dec.decodeDate(QStringLiteral("started")).value_or(QDateTime());
    e->ended = dec.decodeDate(QStringLiteral("ended")).value_or(QDateTime());
    e->timed = dec.decodeBool(QStringLiteral("timed")).value_or(false);
    const QCborValue p = dec.decodeObject(QStringLiteral("parameters"));
    if (p.isMap())
        e->parameters = p.toMap().toVariantMap();
    e->automaticallyEnded = dec.decodeBool(QStringLiteral("automaticallyEnded")).value_or(false);
    e->eventLogId = dec.decodeInt(QStringLiteral("eventLogId")).value_or(0);
    // A missing or null parameters entry is accepted, but any other non-map value rejects the
    // whole event. Any decoder failure also returns null, even after fields were assigned.
    if (dec.failed() || (!p.isUndefined() && !p.isNull() && !p.isMap()))
        return nullptr;
    return e;
}

// Errors ---------------------------------------------------------------------

DuzezuError::DuzezuError()
    : errorID(DuzezuAutoIncrement::instance().nextCountFor(DuzezuAutoIncrement::ErrorKind)),
      date(platform::Clock::shared().now().toUTC())
{
}

std::shared_ptr<DuzezuError> DuzezuError::errorWithString(const QString& errorString, const QString& message,
                                                          const QString& exceptionString, int32_t errorType,
                                                          const QByteArray& reportData)
{
    auto e = std::make_shared<DuzezuError>();
    e->errorString = errorString;
    e->errorMessage = message;
    e->exceptionString = exceptionString;
    e->errorType = errorType;
    e->reportData = reportData;
    return e;
}

void DuzezuError::appendToData(QByteArray& d) const
{
    DuzezuProtocolData::appendUshort(uint32_t(errorID), d);
    DuzezuProtocolData::appendTimestamp(date, d);
    // Null strings become empty literals, so a null field is written the same way as an empty one.
    DuzezuProtocolData::appendString(errorString.isNull() ? QStringLiteral("") : errorString, d);
    DuzezuProtocolData::appendString(errorMessage.isNull() ? QStringLiteral("") : errorMessage, d);
    DuzezuProtocolData::appendString(exceptionString.isNull() ? QStringLiteral("") : exceptionString, d);
    DuzezuProtocolData::appendByte(errorType, d);
    // An empty report counts as none: flag byte 0 and nothing after it. Otherwise flag 1 is
    // followed by the report as large data.
    const bool report = !reportData.isEmpty();
    DuzezuProtocolData::appendByte(report ? 1 : 0, d);
    if (report)
        DuzezuProtocolData::appendLargeData(reportData, d);
}

QString DuzezuError::description() const
{
    // The multi-string arg fills %2 to %5 in one pass, then the last arg fills %6.
    return QStringLiteral("errorLogId[%1] errorTime[%2] errorId[%3] errorMessage[%4] exception[%5] type[%6]")
        .arg(errorID)
        .arg(date.toString(Qt::ISODateWithMs), errorString, errorMessage, exceptionString)
        .arg(errorType);
}

QCborValue DuzezuError::encode() const
{
    platform::KeyedEncoder e(QStringLiteral("DuzezuError"));
    e.encodeInt(QStringLiteral("errorID"), errorID);
    e.encodeDate(QStringLiteral("date"), date);
    e.encodeString(QStringLiteral("errorString"), errorString);
    e.encodeString(QStringLiteral("errorMessage"), errorMessage);
    e.encodeString(QStringLiteral("exceptionString"), exceptionString);
    e.encodeInt(QStringLiteral("errorType"), errorType);
    e.encodeData(QStringLiteral("reportData"), reportData);
    return e.value();
}

std::shared_ptr<DuzezuError> DuzezuError::decode(const QCborValue& v)
{
    platform::KeyedDecoder dec(v);
    if (!dec.isObject() || dec.className() != QLatin1String("DuzezuError"))
        return nullptr;
    std::shared_ptr<DuzezuError> e(new DuzezuError(NoNumber{}));
    // Fields missing from the archive default to zero or empty values rather than failing the
    // decode.
    e->errorID = int32_t(dec.decodeInt(QStringLiteral("errorID")).value_or(0));
    e->date = dec.decodeDate(QStringLiteral("date")).value_or(QDateTime());
    e->errorString = dec.decodeString(QStringLiteral("errorString")).value_or(QString());
    e->errorMessage = dec.decodeString(QStringLiteral("errorMessage")).value_or(QString());
    e->exceptionString = dec.decodeString(QStringLiteral("exceptionString")).value_or(QString());
    e->errorType = int32_t(dec.decodeInt(QStringLiteral("errorType")).value_or(0));
    e->reportData = dec.decodeData(QStringLiteral("reportData")).value_or(QByteArray());
    if (dec.failed())
        return nullptr;
    return e;
}
