#pragma once
#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QGeoPositionInfo;
class QGeoPositionInfoSource;

namespace platform {

struct LocationCoordinate2D {
    double latitude = 0.0;
    double longitude = 0.0;
};

// One location fix. A default-made location is the platform's empty one:
// coordinate 0,0 with no accuracy, speed or course (-1).
struct Location {
    LocationCoordinate2D coordinate;
    double altitude = 0.0;
    double horizontalAccuracy = -1.0; // metres; negative when unknown
    double verticalAccuracy = -1.0;
    double speed = -1.0;  // metres per second
    double course = -1.0; // degrees
    QDateTime timestamp;

    Location() = default;
    Location(double latitude, double longitude) : coordinate{latitude, longitude} {}
};

class LocationSource;

// Receives fixes and failures, on the main thread.
class LocationSourceDelegate {
public:
    virtual ~LocationSourceDelegate() = default;
    virtual void locationManagerDidUpdateToLocation(LocationSource&, const Location& newLocation,
                                                    const Location& oldLocation)
    {
        (void)newLocation;
        (void)oldLocation;
    }
    virtual void locationManagerDidFailWithError(LocationSource&, const Error& error) { (void)error; }
};

// The location service as the phone platform offered it: start and stop
// updates, ask for permission, report to a delegate (not owned).
class LocationSource : public QObject {
    Q_OBJECT
public:
    static inline const QString ErrorDomain = QStringLiteral("kCLErrorDomain");
    enum ErrorCode { ErrorLocationUnknown = 0, ErrorDenied = 1, ErrorNetwork = 2 };

    explicit LocationSource(QObject* parent = nullptr) : QObject(parent) {}
    ~LocationSource() override = default;

    LocationSourceDelegate* delegate() const { return delegate_; }
    void setDelegate(LocationSourceDelegate* d) { delegate_ = d; }

    virtual bool respondsToRequestWhenInUseAuthorization() const { return true; }
    virtual void requestWhenInUseAuthorization() {}
    virtual void startUpdatingLocation() = 0;
    virtual void stopUpdatingLocation() = 0;
    virtual bool isUpdating() const = 0;

    // The last fix delivered, or the empty location.
    const Location& location() const { return last_; }

    // A new source of the kind this process uses: the desktop's positioning
    // service, or whatever a test installed.
    static std::unique_ptr<LocationSource> create();
    using Factory = std::function<std::unique_ptr<LocationSource>()>;
    // nullptr restores the desktop source.
    static void setFactory(Factory factory);

protected:
    // For implementations: report on the main thread.
    void deliverLocation(const Location& location);
    void deliverError(const Error& error);

private:
    LocationSourceDelegate* delegate_ = nullptr;
    Location last_;
};

// Qt Positioning: the default source (geoclue2 on desktops). When there is
// none, or it refuses, and the setting "location_nmea_file" names a file,
// that NMEA log is replayed instead (machines without a receiver). The
// setting "location_source" = "nmea" goes straight to the log.
class QtLocationSource final : public LocationSource {
    Q_OBJECT
public:
    explicit QtLocationSource(QObject* parent = nullptr);
    ~QtLocationSource() override;

    void startUpdatingLocation() override;
    void stopUpdatingLocation() override;
    bool isUpdating() const override { return updating_; }

    static Location locationFrom(const QGeoPositionInfo& info);

private:
    bool useNmeaFile();
    void attach(QGeoPositionInfoSource* source);
    void onError(int error);

    QPointer<QGeoPositionInfoSource> source_;
    bool triedNmea_ = false;
    bool updating_ = false;
};

// For tests: fixes and failures on demand.
class FakeLocationSource final : public LocationSource {
    Q_OBJECT
public:
    using LocationSource::LocationSource;

    void requestWhenInUseAuthorization() override { ++authorizationRequests; }
    void startUpdatingLocation() override
    {
        ++starts;
        updating_ = true;
    }
    void stopUpdatingLocation() override
    {
        ++stops;
        updating_ = false;
    }
    bool isUpdating() const override { return updating_; }

    // Delivered at once, whether updating or not (as a late platform
    // callback would be).
    void deliver(const Location& location) { deliverLocation(location); }
    void fail(int code = ErrorDenied) { deliverError(Error(ErrorDomain, code)); }

    int authorizationRequests = 0;
    int starts = 0;
    int stops = 0;

private:
    bool updating_ = false;
};

} // namespace platform
