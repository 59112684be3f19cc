#pragma once
#include "platform/foundation/Singleton.h"
#include "platform/media/LocationSource.h"

#include <QObject>

#include <memory>

class LocationServiceDetectorDelegate {
public:
    virtual ~LocationServiceDetectorDelegate() = default;
    virtual void wasLocationServiceGranted(bool granted) { (void)granted; }
};

// Finds out whether location fixes can be had: the first fix answers yes,
// a failure no. Each test gives exactly one answer, to the delegate (not
// owned) set at that moment, and stops updates again.
class LocationServiceDetector : public QObject, public platform::LocationSourceDelegate, public platform::Singleton<LocationServiceDetector> {
    Q_OBJECT
public:
    static LocationServiceDetector* sharedInstance();
    ~LocationServiceDetector() override;

    LocationServiceDetectorDelegate* delegate() const { return delegate_; }
    void setDelegate(LocationServiceDetectorDelegate* d) { delegate_ = d; }
    platform::LocationSource* locationManager() const { return locationManager_.get(); }

    void startLocationTest();
    bool isTesting() const { return testing_; }

    void locationManagerDidUpdateToLocation(platform::LocationSource&, const platform::Location& newLocation,
                                            const platform::Location& oldLocation) override;
    void locationManagerDidFailWithError(platform::LocationSource&, const platform::Error& error) override;

private:
    LocationServiceDetector();
    void answer(bool granted);

    LocationServiceDetectorDelegate* delegate_ = nullptr;
    std::unique_ptr<platform::LocationSource> locationManager_;
    bool testing_ = false;
};
