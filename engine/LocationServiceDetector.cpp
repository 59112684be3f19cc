#include "LocationServiceDetector.h"

#include <QGeoPositionInfoSource>
#include <QTimer>

LocationServiceDetector* LocationServiceDetector::sharedInstance()
{
    static LocationServiceDetector* d = new LocationServiceDetector;
    return d;
}

void LocationServiceDetector::startLocationTest()
{
    if (testing_)
        return;
    testing_ = true;
    if (!source_)
        source_ = QGeoPositionInfoSource::createDefaultSource(this);
    if (!source_) {
        // No positioning service on this machine: the same as a refusal.
        QTimer::singleShot(0, this, [this] { finish(false); });
        return;
    }
    connect(source_, &QGeoPositionInfoSource::positionUpdated, this, [this] { finish(true); });
    connect(source_, &QGeoPositionInfoSource::errorOccurred, this, [this](QGeoPositionInfoSource::Error e) {
        finish(e != QGeoPositionInfoSource::AccessError && e != QGeoPositionInfoSource::ClosedError ? true : false);
    });
    source_->requestUpdate(30000);
}

void LocationServiceDetector::finish(bool granted)
{
    if (!testing_)
        return;
    testing_ = false;
    if (source_)
        source_->disconnect(this);
    if (delegate_)
        delegate_->wasLocationServiceGranted(granted);
}
