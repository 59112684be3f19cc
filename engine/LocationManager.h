#pragma once
#include "platform/foundation/Singleton.h"
#include "platform/media/LocationSource.h"

#include <QObject>

#include <memory>

// Keeps the latest location fix for the faces' weather lookup and hands
// every fix to analytics. Updates start with the first sharedInstance()
// and run for the life of the process.
class LocationManager : public QObject, public platform::LocationSourceDelegate, public platform::Singleton<LocationManager> {
    Q_OBJECT
public:
    static LocationManager* sharedInstance();
    ~LocationManager() override;

    // The latest fix; before the first one the empty location at 0,0. The
    // faces count a coordinate as a fix only outside -0.1..0.1 on either axis.
    const platform::Location& currentLocation() const { return currentLocation_; }
    void setCurrentLocation(const platform::Location& l) { currentLocation_ = l; }
    platform::LocationSource* locationManager() const { return locationManager_.get(); }

    void start();
    void stop();
    // True when the current fix carries a speed.
    bool locationKnown() const;

    void locationManagerDidUpdateToLocation(platform::LocationSource&, const platform::Location& newLocation,
                                            const platform::Location& oldLocation) override;
    void locationManagerDidFailWithError(platform::LocationSource&, const platform::Error& error) override;

private:
    LocationManager();
    platform::Location currentLocation_;
    std::unique_ptr<platform::LocationSource> locationManager_;
};
