/*
 * Runs a one-shot location test on a lazily created source: the first fix or failure after
 * startLocationTest becomes the single answer to the delegate, and updates stop again.
 */
#include "engine/LocationServiceDetector.h"

LocationServiceDetector* LocationServiceDetector::sharedInstance()
{
    return sharedInstanceMadeBy([] { return new LocationServiceDetector; });
}

LocationServiceDetector::LocationServiceDetector()
    : Singleton("LocationServiceDetector")
{
}

LocationServiceDetector::~LocationServiceDetector()
{
    if (locationManager_) {
        locationManager_->setDelegate(nullptr);
        locationManager_->stopUpdatingLocation();
    }
}

void LocationServiceDetector::startLocationTest()
{
    // The source is made on the first test and kept for later ones.
    if (!locationManager_) {
        locationManager_ = platform::LocationSource::create();
        locationManager_->setDelegate(this);
    }
    // Set before updates start, so a fix delivered at once is still taken as the answer.
    testing_ = true;
    if (locationManager_->respondsToRequestWhenInUseAuthorization())
        locationManager_->requestWhenInUseAuthorization();
    locationManager_->startUpdatingLocation();
}

void LocationServiceDetector::locationManagerDidUpdateToLocation(platform::LocationSource&, const platform::Location&,
                                                                 const platform::Location&)
{
    answer(true);
}

void LocationServiceDetector::locationManagerDidFailWithError(platform::LocationSource&, const platform::Error&)
{
    answer(false);
}

void LocationServiceDetector::answer(bool granted)
{
    // Updates stop on every callback, even one that arrives after the answer.
    if (locationManager_)
        locationManager_->stopUpdatingLocation();
    // A fix or failure still on its way after the answer belongs to no test.
    if (!testing_)
        return;
    testing_ = false;
    if (delegate_)
        delegate_->wasLocationServiceGranted(granted);
}
