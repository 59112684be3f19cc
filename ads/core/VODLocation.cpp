/*
 * Holds a user's location either as coordinates with an accuracy or as free text, stamped with the
 * clock's time when it is made. The factories return null for unusable input. A described location
 * never counts as precise, even though its coordinates stay at their zero defaults. Equality and
 * hashing follow the same split between precise and described locations, and the dictionary form
 * is built once per object and then reused.
 */
#include "ads/core/VODLocation.h"

#include "platform/foundation/Clock.h"

#include <QHash>

#include <cfloat>
#include <cmath>

namespace {

double nowSince1970()
{
    // Milliseconds since the epoch divided by 1000, so 1500 ms gives 1.5 s.
    return double(platform::Clock::shared().now().toMSecsSinceEpoch()) / 1000.0;
}

bool closeEnough(float a, float b)
{
    return std::fabs(a - b) <= FLT_EPSILON;
}

} // namespace

bool VODLocation::isPrecise(float latitude, float longitude)
{
    // A coordinate within FLT_EPSILON of zero fails, so a point exactly on the equator or the
    // prime meridian, and the default 0,0, is not precise; a latitude of 90.5 fails the range
    // test.
    return std::fabs(latitude) <= 90.0f && std::fabs(longitude) <= 180.0f && std::fabs(latitude) > FLT_EPSILON
        && std::fabs(longitude) > FLT_EPSILON;
}

std::shared_ptr<VODLocation> VODLocation::initWithLatitude(float latitude, float longitude, float accuracy)
{
    if (!isPrecise(latitude, longitude))
        return nullptr;
    std::shared_ptr<VODLocation> l(new VODLocation);
    l->latitude_ = latitude;
    l->longitude_ = longitude;
    l->accuracy_ = accuracy;
    l->timestamp_ = nowSince1970();
    return l;
}

std::shared_ptr<VODLocation> VODLocation::initWithLocationDescription(const QString& description)
{
    if (description.isEmpty())
        return nullptr;
    std::shared_ptr<VODLocation> l(new VODLocation);
    l->locationDescription_ = description;
    l->hasDescription_ = true;
    l->timestamp_ = nowSince1970();
    return l;
}

QString VODLocation::locationDescription() const
{
    if (hasDescription_)
        return locationDescription_;
    if (isPreciseLocation())
        return QString::asprintf("%f,%f", double(latitude_), double(longitude_));
    return QString("");
}

bool VODLocation::isPreciseLocation() const
{
    return !hasDescription_ && isPrecise(latitude_, longitude_);
}

std::optional<QVariantMap> VODLocation::dictionaryRepresentation() const
{
    if (!isPreciseLocation())
        return std::nullopt;
    // Built on first use and cached. The timestamp becomes microseconds, so 1.5 s gives 1500000,
    // and an accuracy of 12.5 gives a radius of 12500. A longitude of 180 gives 1800000000, which
    // still fits in qint32.
    if (!dictionary_) {
        // The float is widened before scaling, so 47.5 gives exactly 475000000.
        dictionary_ = QVariantMap{
            {QStringLiteral("time"), timestamp_ * 1000000.0},
            {QStringLiteral("lat"), qint32(double(latitude_) * 10000000.0)},
            {QStringLiteral("long"), qint32(double(longitude_) * 10000000.0)},
            {QStringLiteral("radius"), double(accuracy_) * 1000.0},
        };
    }
    return dictionary_;
}

bool VODLocation::isEqual(const VODLocation& other) const
{
    if (this == &other)
        return true;
    if (isPreciseLocation() != other.isPreciseLocation())
        return false;
    // Precise locations match when the coordinates and the accuracy each lie within FLT_EPSILON;
    // the timestamp is ignored. Any other pair matches on its description text, so two imprecise
    // locations without a description are equal.
    if (isPreciseLocation())
        return closeEnough(latitude_, other.latitude_) && closeEnough(longitude_, other.longitude_)
            && closeEnough(accuracy_, other.accuracy_);
    return locationDescription() == other.locationDescription();
}

size_t VODLocation::hash() const
{
    // Equal locations may differ by up to an epsilon and in their time, so
    // the hash covers only what equality pins down: the kind, and for
    // described places the text.
    if (isPreciseLocation())
        return 0x9e3779b9u;
    return qHash(locationDescription());
}

std::shared_ptr<VODLocation> VODLocation::copy() const
{
    // The cached dictionary is not copied; the copy builds its own when first asked.
    std::shared_ptr<VODLocation> l(new VODLocation);
    l->latitude_ = latitude_;
    l->longitude_ = longitude_;
    l->accuracy_ = accuracy_;
    l->locationDescription_ = locationDescription_;
    l->hasDescription_ = hasDescription_;
    l->timestamp_ = timestamp_;
    return l;
}

QString VODLocation::description() const
{
    return QStringLiteral("<VODLocation: %1>").arg(locationDescription());
}
