/*
 * Keeps the one installed weather source in a function-local pointer, plus the two helpers the
 * faces use to judge a fix and to shorten a condition.
 */
#include "Classes/FaceWeatherSource.h"

namespace {
FaceWeatherSource*& installed()
{
    static FaceWeatherSource* s = nullptr;
    return s;
}
} // namespace

FaceWeatherSource* FaceWeatherSource::shared() { return installed(); }
void FaceWeatherSource::setShared(FaceWeatherSource* source) { installed() = source; }

void FaceWeatherSource::listenerGone(FaceWeatherListener* listener)
{
    // Clears the delegate only when it is this listener, so another face's registration survives.
    if (installed() && installed()->delegate() == listener)
        installed()->setDelegate(nullptr);
}

namespace faceweather {

bool isUsableFix(const FaceWeatherSource::Coordinate& c)
{
    // Example: 0.05, -0.2 is usable, because the longitude is below -0.1.
    return c.latitude > 0.1 || c.longitude > 0.1 || c.latitude < -0.1 || c.longitude < -0.1;
}

WeatherLook weatherLook(const QString& condition)
{
    FaceWeatherSource* source = FaceWeatherSource::shared();
    if (!source)
        return {};
    const auto look = source->getAbbreviatedWeatherConditionAndWeatherSymbol(condition);
    if (!look)
        return {};
    return {look->first, look->second};
}

} // namespace faceweather
