#pragma once
#include "engine/WeatherCityInfo.h"

#include "platform/foundation/Singleton.h"
#include "platform/media/LocationSource.h"
#include "platform/foundation/URLConnection.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

struct WeatherReply;

class WeatherAndCityManagerDelegate {
public:
    virtual ~WeatherAndCityManagerDelegate() = default;
    virtual void didUpdateWeatherAndCityInfo(const WeatherCityInfo& info) { (void)info; }
};

// Turns a coordinate into the city name and today's weather: one request to
// a reverse-geocoding service and one to a weather service, both answering
// XML, sent at once. When both have ended and the city and the condition
// are known, the delegate (not owned) hears one report. Replies are read
// off the main thread and their values taken on it.
//
// Deployment settings (platform::Config): "geocoding_host", "weather_host"
// (host[:port]), "geocoding_url_format", "weather_url_format" (with
// {host}, {lat}, {lon}, {key}) and "weather_api_key".
class WeatherAndCityManager : public QObject, public platform::URLConnectionDelegate, public platform::Singleton<WeatherAndCityManager> {
    Q_OBJECT
public:
    static WeatherAndCityManager* sharedInstance();
    ~WeatherAndCityManager() override;

    WeatherAndCityManagerDelegate* delegate() const { return delegate_; }
    void setDelegate(WeatherAndCityManagerDelegate* d) { delegate_ = d; }

    // Clears the results and asks both services about the coordinate.
    // Lookups still running for an earlier coordinate are cancelled.
    void updateWeatherAndCityForLocation(const platform::LocationCoordinate2D& coordinate);
    bool requestLocationUpdate(const platform::LocationCoordinate2D& coordinate);
    bool requestWeatherUpdate(const platform::LocationCoordinate2D& coordinate);

    static QUrl geocodingURL(const platform::LocationCoordinate2D& coordinate);
    static QUrl weatherURL(const platform::LocationCoordinate2D& coordinate);

    // (upper-case label, symbol), or nothing for a condition it does not know.
    static std::optional<QStringList> getAbbreviatedWeatherConditionAndWeatherSymbol(const QString& condition);

    // The results of the current lookup; absent until their element arrives.
    const std::optional<QString>& City() const { return City_; }
    const std::optional<QString>& CurrentWeatherCondition() const { return CurrentWeatherCondition_; }
    const std::optional<QString>& CurrentTemperatureC() const { return CurrentTemperatureC_; }
    const std::optional<QString>& CurrentTemperatureF() const { return CurrentTemperatureF_; }
    const std::optional<QString>& TodayMaxTempC() const { return TodayMaxTempC_; }
    const std::optional<QString>& TodayMaxTempF() const { return TodayMaxTempF_; }
    const std::optional<QString>& TodayMinTempC() const { return TodayMinTempC_; }
    const std::optional<QString>& TodayMinTempF() const { return TodayMinTempF_; }
    void setCity(const std::optional<QString>& v) { City_ = v; }
    void setCurrentWeatherCondition(const std::optional<QString>& v) { CurrentWeatherCondition_ = v; }

    // The record the delegate would get now.
    WeatherCityInfo currentInfo() const;
    // The last failure of a lookup (network, HTTP status or bad XML), for
    // diagnostics; empty when the last lookups went well.
    const QString& lastError() const { return lastError_; }
    bool isUpdating() const { return !lookups_.empty(); }

    // URLConnectionDelegate
    void connectionDidReceiveResponse(platform::URLConnection& c, const platform::URLResponse& r) override;
    void connectionDidReceiveData(platform::URLConnection& c, const QByteArray& data) override;
    void connectionDidFinishLoading(platform::URLConnection& c) override;
    void connectionDidFailWithError(platform::URLConnection& c, const platform::Error& error) override;

private:
    WeatherAndCityManager();
    struct Lookup;
    bool startLookup(const QUrl& url, const QString& service);
    Lookup* lookupFor(platform::URLConnection& c);
    void endLookup(platform::URLConnection& c);
    void takeReply(quint64 serial, const WeatherReply& reply);
    void applyText(int element, const QString& text);

    WeatherAndCityManagerDelegate* delegate_ = nullptr;
    std::optional<QString> City_, CurrentWeatherCondition_, CurrentTemperatureC_, CurrentTemperatureF_,
        TodayMaxTempC_, TodayMaxTempF_, TodayMinTempC_, TodayMinTempF_;
    std::vector<std::unique_ptr<Lookup>> lookups_;
    QString lastError_;
    quint64 lastSerial_ = 0;
    bool reported_ = false;
};
