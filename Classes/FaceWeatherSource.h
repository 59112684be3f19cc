#pragma once
#include <QString>

#include <optional>
#include <utility>

// The weather and city record as the faces keep it: nine texts exactly as
// the services sent them. A member that never arrived is a null string.
struct FaceWeatherInfo {
    QString City;
    QString CurrentWeatherCondition;
    QString CurrentWeatherConditionSymbol;
    QString CurrentTemperatureC;
    QString CurrentTemperatureF;
    QString TodayMaxTempC;
    QString TodayMaxTempF;
    QString TodayMinTempC;
    QString TodayMinTempF;
};

// A face that takes weather replies.
class FaceWeatherListener {
public:
    virtual ~FaceWeatherListener() = default;
    virtual void didUpdateWeatherAndCityInfo(const FaceWeatherInfo& info) = 0;
};

// Where the faces get the location fix and the weather from: the location
// and weather services plug in here, tests install a fake. With nothing
// installed there is never a fix, so the faces keep waiting quietly.
class FaceWeatherSource {
public:
    struct Coordinate {
        double latitude = 0.0;
        double longitude = 0.0;
    };

    virtual ~FaceWeatherSource() = default;

    // The last fix; 0, 0 until the first one.
    virtual Coordinate currentLocation() = 0;
    // The listener is not owned; the source answers on the main thread.
    virtual void setDelegate(FaceWeatherListener* listener) = 0;
    virtual FaceWeatherListener* delegate() const = 0;
    virtual void updateWeatherAndCityForLocation(double latitude, double longitude) = 0;
    // Short upper-case condition and its symbol character; none for a
    // condition the service's groups do not know.
    virtual std::optional<std::pair<QString, QString>> getAbbreviatedWeatherConditionAndWeatherSymbol(const QString& condition) = 0;

    // The installed source (not owned), or null.
    static FaceWeatherSource* shared();
    static void setShared(FaceWeatherSource* source);
    // Forgets a listener that goes away, so no reply reaches it.
    static void listenerGone(FaceWeatherListener* listener);
};

namespace faceweather {

// A fix is usable once it lies more than 0.1 degrees from 0, 0 in latitude
// or longitude: a receiver without a fix reports 0, 0.
bool isUsableFix(const FaceWeatherSource::Coordinate& c);

// The short condition and symbol for a condition text, from the installed
// source; both empty when the condition is unknown or there is no source.
struct WeatherLook {
    QString abbreviation;
    QString symbol;
};
WeatherLook weatherLook(const QString& condition);

} // namespace faceweather
