#pragma once
#include <QObject>
#include <QPointer>

class LocationServiceDetectorDelegate {
public:
    virtual ~LocationServiceDetectorDelegate() = default;
    virtual void wasLocationServiceGranted(bool granted) { (void)granted; }
};

class QGeoPositionInfoSource;

// Finds out whether location fixes can be had, and tells its delegate once.
class LocationServiceDetector : public QObject {
    Q_OBJECT
public:
    static LocationServiceDetector* sharedInstance();

    LocationServiceDetectorDelegate* delegate() const { return delegate_; }
    void setDelegate(LocationServiceDetectorDelegate* d) { delegate_ = d; }
    void startLocationTest();
    bool isTesting() const { return testing_; }

private:
    LocationServiceDetector() = default;
    void finish(bool granted);

    LocationServiceDetectorDelegate* delegate_ = nullptr;
    QGeoPositionInfoSource* source_ = nullptr;
    bool testing_ = false;
};
