/*
 * Creates location sources and turns Qt Positioning fixes and errors into the delegate calls of
 * LocationSource. create() uses an installed factory when one is set, else a QtLocationSource.
 * That source attaches to the desktop's default positioning source, or to an NMEA log replayed
 * from a file when there is no default source, when the setting asks for replay only, or when the
 * service refuses or closes. Each fix goes through locationFrom and deliverLocation, which stores
 * it as the last fix before telling the delegate. The updating_ flag gates both fixes and errors,
 * so signals arriving after stopUpdatingLocation reach no one.
 */
#include "platform/media/LocationSource.h"

#include "platform/foundation/Config.h"
#include "platform/foundation/Log.h"

#include <QFile>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QNmeaPositionInfoSource>
#include <QTimer>

#include <cmath>

namespace platform {

namespace {
// A function-local static is built on first use, not during static initialisation; an empty
// factory means the Qt source.
LocationSource::Factory& factory()
{
    static LocationSource::Factory f;
    return f;
}
} // namespace

std::unique_ptr<LocationSource> LocationSource::create()
{
    if (factory())
        return factory()();
    return std::make_unique<QtLocationSource>();
}

void LocationSource::setFactory(Factory f) { factory() = std::move(f); }

void LocationSource::deliverLocation(const Location& location)
{
    // The old fix is copied before last_ is overwritten, so the delegate gets both fixes, and
    // location() already returns the new one during the callback.
    const Location old = last_;
    last_ = location;
    if (delegate_)
        delegate_->locationManagerDidUpdateToLocation(*this, location, old);
}

void LocationSource::deliverError(const Error& error)
{
    if (delegate_)
        delegate_->locationManagerDidFailWithError(*this, error);
}

// ------------------------------------------------------------------ Qt Positioning

QtLocationSource::QtLocationSource(QObject* parent) : LocationSource(parent) {}

QtLocationSource::~QtLocationSource()
{
    if (source_)
        source_->stopUpdates();
}

Location QtLocationSource::locationFrom(const QGeoPositionInfo& info)
{
    Location l(info.coordinate().latitude(), info.coordinate().longitude());
    const double alt = info.coordinate().altitude();
    // Qt reports an unknown altitude as NaN; it becomes 0, as in the empty location.
    l.altitude = std::isnan(alt) ? 0.0 : alt;
    auto attr = [&](QGeoPositionInfo::Attribute a) {
        // A missing attribute becomes -1, the platform's "unknown" for accuracy, speed and course.
        return info.hasAttribute(a) ? info.attribute(a) : -1.0;
    };
    l.horizontalAccuracy = attr(QGeoPositionInfo::HorizontalAccuracy);
    l.verticalAccuracy = attr(QGeoPositionInfo::VerticalAccuracy);
    l.speed = attr(QGeoPositionInfo::GroundSpeed);
    l.course = attr(QGeoPositionInfo::Direction);
    l.timestamp = info.timestamp();
    return l;
}

void QtLocationSource::attach(QGeoPositionInfoSource* source)
{
    source_ = source;
    connect(source, &QGeoPositionInfoSource::positionUpdated, this, [this](const QGeoPositionInfo& info) {
        if (updating_ && info.isValid())
            deliverLocation(locationFrom(info));
    });
    connect(source, &QGeoPositionInfoSource::errorOccurred, this,
            [this](QGeoPositionInfoSource::Error e) { onError(int(e)); });
}

bool QtLocationSource::useNmeaFile()
{
    // The log is tried once per source, so a replay that fails in turn reports its error to the
    // delegate instead of reopening the file.
    if (triedNmea_)
        return false;
    triedNmea_ = true;
    const QString path = Config::value(QStringLiteral("location_nmea_file"), QString());
    if (path.isEmpty())
        return false;
    auto* file = new QFile(path, this);
    if (!file->open(QIODevice::ReadOnly)) {
        consoleLog(QStringLiteral("Location: cannot open the NMEA log %1: %2").arg(path, file->errorString()));
        delete file;
        return false;
    }
    // When reached from onError this runs inside the failing source's own errorOccurred signal, so
    // it is deleted later rather than at once.
    if (source_)
        source_->deleteLater();
    auto* nmea = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, this);
    nmea->setDevice(file);
    attach(nmea);
    return true;
}

void QtLocationSource::onError(int error)
{
    if (!updating_)
        return;
    const auto e = QGeoPositionInfoSource::Error(error);
    // A desktop service that refuses or is gone: replay the configured log.
    if ((e == QGeoPositionInfoSource::AccessError || e == QGeoPositionInfoSource::ClosedError) && useNmeaFile()) {
        source_->startUpdates();
        return;
    }
    // Access and Closed errors the log could not replace report ErrorDenied; every other error
    // reports ErrorLocationUnknown.
    const int code = e == QGeoPositionInfoSource::AccessError || e == QGeoPositionInfoSource::ClosedError
                         ? ErrorDenied
                         : ErrorLocationUnknown;
    deliverError(Error(ErrorDomain, code));
}

void QtLocationSource::startUpdatingLocation()
{
    updating_ = true;
    if (!source_) {
        // With location_source set to "nmea" the default source is never created.
        const bool replayOnly =
            Config::value(QStringLiteral("location_source"), QStringLiteral("default")) == QLatin1String("nmea");
        if (QGeoPositionInfoSource* s = replayOnly ? nullptr : QGeoPositionInfoSource::createDefaultSource(this))
            attach(s);
        else
            useNmeaFile();
    }
    if (!source_) {
        // No positioning on this machine: as a platform with location off.
        QTimer::singleShot(0, this, [this] {
            if (updating_)
                deliverError(Error(ErrorDomain, ErrorDenied));
        });
        return;
    }
    source_->startUpdates();
}

void QtLocationSource::stopUpdatingLocation()
{
    updating_ = false;
    if (source_)
        source_->stopUpdates();
}

} // namespace platform
