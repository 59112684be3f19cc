/*
 * Adapts the app's location and weather managers to the `FaceWeatherSource` interface the faces
 * read. Requests go straight to the shared managers. Weather results come back through the manager
 * delegate and are repacked for the registered listener. One instance is created and made the
 * shared source by `installWeatherServicesSource`.
 */
#include "Classes/WeatherServicesSource.h"

#include "Classes/FaceWeatherSource.h"
#include "engine/LocationManager.h"
#include "engine/WeatherAndCityManager.h"

namespace {

class WeatherServicesSource final : public FaceWeatherSource, public WeatherAndCityManagerDelegate {
public:
    Coordinate currentLocation() override
    {
        const auto& c = LocationManager::sharedInstance()->currentLocation().coordinate;
        return {c.latitude, c.longitude};
    }

    void setDelegate(FaceWeatherListener* listener) override
    {
        listener_ = listener;
        // The source registers itself with the manager only while a listener is present; clearing
        // the listener also detaches it from the manager.
        WeatherAndCityManager::sharedInstance()->setDelegate(listener ? this : nullptr);
    }

    FaceWeatherListener* delegate() const override { return listener_; }

    void updateWeatherAndCityForLocation(double latitude, double longitude) override
    {
        WeatherAndCityManager::sharedInstance()->updateWeatherAndCityForLocation({latitude, longitude});
    }

    std::optional<std::pair<QString, QString>> getAbbreviatedWeatherConditionAndWeatherSymbol(const QString& condition) override
    {
        const auto r = WeatherAndCityManager::getAbbreviatedWeatherConditionAndWeatherSymbol(condition);
        // Needs at least two entries: the first is the abbreviated condition, the second the
        // symbol.
        if (!r || r->size() < 2)
            return std::nullopt;
        return std::make_pair(r->at(0), r->at(1));
    }

    void didUpdateWeatherAndCityInfo(const WeatherCityInfo& i) override
    {
        if (!listener_)
            return;
        // Missing temperatures become empty strings, so the listener always receives text.
        auto text = [](const std::optional<QString>& v) { return v.value_or(QString()); };
        listener_->didUpdateWeatherAndCityInfo({i.City, i.CurrentWeatherCondition, i.CurrentWeatherConditionSymbol,
                                                text(i.CurrentTemperatureC), text(i.CurrentTemperatureF),
                                                text(i.TodayMaxTempC), text(i.TodayMaxTempF), text(i.TodayMinTempC),
                                                text(i.TodayMinTempF)});
    }

private:
    FaceWeatherListener* listener_ = nullptr;
};

} // namespace

void installWeatherServicesSource()
{
    // A function-local static lives to program end. A second call registers the same object again.
    static WeatherServicesSource source;
    FaceWeatherSource::setShared(&source);
}
