#pragma once
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

// A user's location: coordinates (precise) or a free-text place.
class VODLocation {
public:
    // Nothing unless the coordinates are a real position.
    static std::shared_ptr<VODLocation> initWithLatitude(float latitude, float longitude, float accuracy);
    // Nothing for an empty description.
    static std::shared_ptr<VODLocation> initWithLocationDescription(const QString& description);

    QString locationDescription() const;
    bool isPreciseLocation() const;
    float latitude() const { return latitude_; }
    float longitude() const { return longitude_; }
    float accuracy() const { return accuracy_; }
    double timestamp() const { return timestamp_; } // seconds since 1970
    void setTimestamp(double t) { timestamp_ = t; }
    // "time" (us), "lat"/"long" (1e-7 degrees), "radius" (mm); nothing when
    // not precise.
    std::optional<QVariantMap> dictionaryRepresentation() const;
    bool isEqual(const VODLocation& other) const;
    bool operator==(const VODLocation& other) const { return isEqual(other); }
    size_t hash() const;
    std::shared_ptr<VODLocation> copy() const;
    QString description() const;

    static bool isPrecise(float latitude, float longitude);

private:
    VODLocation() = default;
    float latitude_ = 0;
    float longitude_ = 0;
    float accuracy_ = 0;
    QString locationDescription_;
    bool hasDescription_ = false;
    double timestamp_ = 0;
    mutable std::optional<QVariantMap> dictionary_;
};
