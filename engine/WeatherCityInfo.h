#pragma once
#include <QString>

#include <optional>

// What the weather lookup hands the faces: the place, the current
// condition and today's temperatures, as the services sent them (decimal
// text, not numbers). Members after the symbol are absent when their
// element never arrived.
struct WeatherCityInfo {
    QString City;
    QString CurrentWeatherCondition;
    // Always "dsf": the faces take the symbol from
    // WeatherAndCityManager::getAbbreviatedWeatherConditionAndWeatherSymbol.
    QString CurrentWeatherConditionSymbol;
    std::optional<QString> CurrentTemperatureC;
    std::optional<QString> CurrentTemperatureF;
    std::optional<QString> TodayMaxTempC;
    std::optional<QString> TodayMaxTempF;
    std::optional<QString> TodayMinTempC;
    std::optional<QString> TodayMinTempF;
};
