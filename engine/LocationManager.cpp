/*
 * Owns a location source and starts it when the single instance is built, stores each fix, and
 * hands its coordinate and accuracies to Duzezu::setLatitude.
 */
#include "engine/LocationManager.h"

#include "analytics/Duzezu.h"

#include <cmath>

LocationManager* LocationManager::sharedInstance()
{
    return sharedInstanceMadeBy([] { return new LocationManager; });
}

LocationManager::LocationManager()
    : Singleton("LocationManager")
{
    locationManager_ = platform::LocationSource::create();
    locationManager_->setDelegate(this);
    start();
}

LocationManager::~LocationManager()
{
    // Detached before stopping, so nothing the source still delivers reaches an object being
    // destroyed.
    locationManager_->setDelegate(nullptr);
    locationManager_->stopUpdatingLocation();
}

void LocationManager::start()
{
    // Authorization is asked only of a source able to ask for it; updates start either way.
    if (locationManager_->respondsToRequestWhenInUseAuthorization())
        locationManager_->requestWhenInUseAuthorization();
    locationManager_->startUpdatingLocation();
}

void LocationManager::stop() { locationManager_->stopUpdatingLocation(); }

// A speed that rounds to -1 counts as unknown: -1.0 and -0.6 give false, 0.4 gives true.
bool LocationManager::locationKnown() const { return std::lround(currentLocation_.speed) != -1; }

void LocationManager::locationManagerDidUpdateToLocation(platform::LocationSource&, const platform::Location& newLocation,
                                                         const platform::Location&)
{
    currentLocation_ = newLocation;
    Duzezu::setLatitude(newLocation.coordinate.latitude, newLocation.coordinate.longitude,
                        float(newLocation.horizontalAccuracy), float(newLocation.verticalAccuracy));
}

// The last fix, or the empty location, stays; the faces keep polling.
void LocationManager::locationManagerDidFailWithError(platform::LocationSource&, const platform::Error&) {}
