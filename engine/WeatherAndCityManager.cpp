/*
 * Looks up the city and weather for a coordinate with two HTTP requests built from configurable
 * URL templates, one Lookup per connection. Connection callbacks gather each reply's body; a
 * finished body goes to a serial background queue for parsing, and the parsed reply returns to the
 * main thread, where takeReply finds its lookup by serial and applies its values. Only once every
 * lookup has ended are the connections released and the delegate told, at most once per
 * coordinate. A new coordinate cancels and forgets all lookups, so late replies find nothing and
 * are dropped.
 */
#include "engine/WeatherAndCityManager.h"
#include "engine/WeatherReplyParser.h"

#include "platform/foundation/Config.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

#include <QPointer>

#include <algorithm>

using platform::LocationCoordinate2D;

namespace {

// Always six decimals: 12.5 becomes 12.500000, -0.25 becomes -0.250000.
QString number(double v) { return QString::asprintf("%lf", v); }

// Replies are read off the main thread, one at a time in the order they
// end, so the ring timer keeps its second whatever a server sends.
platform::DispatchQueue& parserQueue()
{
    // Created on first use and kept for the life of the process.
    static const platform::DispatchQueuePtr q = platform::DispatchQueue::createSerial(QStringLiteral("weather-reply-parser"));
    return *q;
}

QUrl serviceURL(const QString& formatSetting, const QString& defaultFormat, const QString& hostSetting,
                const QString& defaultHost, const LocationCoordinate2D& c)
{
    // Placeholders are filled in the order host, lat, lon, key; the template and host come from
    // the given settings with their defaults, the key from weather_api_key.
    QString text = platform::Config::value(formatSetting, defaultFormat);
    text.replace(QLatin1String("{host}"), platform::Config::value(hostSetting, defaultHost));
    text.replace(QLatin1String("{lat}"), number(c.latitude));
    text.replace(QLatin1String("{lon}"), number(c.longitude));
    text.replace(QLatin1String("{key}"), platform::Config::value(QStringLiteral("weather_api_key"),
                                                                 QStringLiteral("mqpzhwtrk5v2nxd9gbl4ycsf")));
    // Spaces and quotes of the query are escaped as UTF-8; the rest stands.
    return QUrl(text, QUrl::TolerantMode);
}

} // namespace

// One request in flight: its connection, the service name used in logs and errors, the body
// gathered so far and the last response seen.
struct WeatherAndCityManager::Lookup {
    std::unique_ptr<platform::URLConnection> connection;
    QString service;
    QByteArray body;
    platform::URLResponse response;
    quint64 serial = 0; // tells a lookup from a later one at the same address
    // Set only by endLookup; a reply still being parsed leaves it false.
    bool ended = false;
};

WeatherAndCityManager* WeatherAndCityManager::sharedInstance()
{
    return sharedInstanceMadeBy([] { return new WeatherAndCityManager; });
}

WeatherAndCityManager::WeatherAndCityManager()
    : Singleton("WeatherAndCityManager")
{
}

WeatherAndCityManager::~WeatherAndCityManager()
{
    // Each running connection is cancelled; the unique_ptrs then delete them along with the
    // lookups.
    for (auto& l : lookups_)
        l->connection->cancel();
}

QUrl WeatherAndCityManager::geocodingURL(const LocationCoordinate2D& c)
{
    return serviceURL(QStringLiteral("geocoding_url_format"),
                      QStringLiteral("http://{host}/v1/public/yql?q=select * from geo.placefinder where "
                                     "text='{lat},{lon}' and gflags='R'&format=xml"),
                      QStringLiteral("geocoding_host"), QStringLiteral("geocoding.example.com"), c);
}

QUrl WeatherAndCityManager::weatherURL(const LocationCoordinate2D& c)
{
    return serviceURL(QStringLiteral("weather_url_format"),
                      QStringLiteral("http://{host}/free/v1/weather.ashx?q={lat},{lon}&format=xml&num_of_days=1&key={key}"),
                      QStringLiteral("weather_host"), QStringLiteral("weather.example.com"), c);
}

void WeatherAndCityManager::updateWeatherAndCityForLocation(const LocationCoordinate2D& coordinate)
{
    // Replies for an earlier place must not mix into this one's results.
    for (auto& l : lookups_) {
        // Cancelled, then handed to deleteLater rather than deleted here, so a connection is not
        // destroyed in the middle of its own callback.
        l->connection->cancel();
        l->connection.release()->deleteLater();
    }
    // Replies already being parsed still arrive, but takeReply no longer finds their serial and
    // drops them.
    lookups_.clear();
    City_.reset();
    CurrentWeatherCondition_.reset();
    CurrentTemperatureC_.reset();
    CurrentTemperatureF_.reset();
    TodayMaxTempC_.reset();
    TodayMaxTempF_.reset();
    TodayMinTempC_.reset();
    TodayMinTempF_.reset();
    lastError_.clear();
    // Lets this coordinate produce its own single report.
    reported_ = false;
    requestLocationUpdate(coordinate);
    requestWeatherUpdate(coordinate);
}

bool WeatherAndCityManager::requestLocationUpdate(const LocationCoordinate2D& coordinate)
{
    return startLookup(geocodingURL(coordinate), QStringLiteral("Geocoding"));
}

bool WeatherAndCityManager::requestWeatherUpdate(const LocationCoordinate2D& coordinate)
{
    return startLookup(weatherURL(coordinate), QStringLiteral("Weather"));
}

bool WeatherAndCityManager::startLookup(const QUrl& url, const QString& service)
{
    platform::URLRequest request(url);
    // Always a fresh load, with a 60-second timeout.
    request.cachePolicy = platform::URLRequest::ReloadIgnoringLocalCacheData;
    request.timeoutInterval = 60.0;
    auto lookup = std::make_unique<Lookup>();
    lookup->service = service;
    // Serials start at 1 and only grow, so no two lookups in one process share one.
    lookup->serial = ++lastSerial_;
    lookup->connection = std::make_unique<platform::URLConnection>(request, this);
    platform::URLConnection* c = lookup->connection.get();
    // Registered before start(), so a callback delivered during start already finds its lookup.
    lookups_.push_back(std::move(lookup));
    c->start();
    return true;
}

WeatherAndCityManager::Lookup* WeatherAndCityManager::lookupFor(platform::URLConnection& c)
{
    for (auto& l : lookups_)
        if (l->connection.get() == &c)
            return l.get();
    return nullptr;
}

void WeatherAndCityManager::connectionDidReceiveResponse(platform::URLConnection& c, const platform::URLResponse& r)
{
    if (Lookup* l = lookupFor(c)) {
        // A redirect's body is not the reply.
        l->body.clear();
        l->response = r;
    }
}

void WeatherAndCityManager::connectionDidReceiveData(platform::URLConnection& c, const QByteArray& data)
{
    // Parsed once complete: an element may straddle two chunks.
    if (Lookup* l = lookupFor(c))
        l->body += data;
}

void WeatherAndCityManager::connectionDidFinishLoading(platform::URLConnection& c)
{
    Lookup* l = lookupFor(c);
    if (!l)
        return;
    const int status = l->response.statusCode;
    // Only HTTP responses are checked; a 404 from the weather service logs "Weather service
    // answered HTTP 404" and ends the lookup unparsed.
    if (l->response.isHTTP && (status < 200 || status > 299)) {
        lastError_ = QStringLiteral("%1 service answered HTTP %2").arg(l->service).arg(status);
        platform::consoleLog(lastError_);
        endLookup(c);
        return;
    }
    // The lookup ends once its reply has been read and taken.
    QPointer<WeatherAndCityManager> self(this);
    parserQueue().async([self, serial = l->serial, body = std::move(l->body)] {
        // Held through a shared pointer to const so the main-thread task carries it without
        // copying its texts.
        auto reply = std::make_shared<const WeatherReply>(WeatherReply::parse(body));
        platform::DispatchQueue::main().async([self, serial, reply] {
            if (self)
                self->takeReply(serial, *reply);
        });
    });
    // Leaves the moved-from buffer in a known empty state; the lookup stays not ended until
    // takeReply.
    l->body = QByteArray();
}

void WeatherAndCityManager::connectionDidFailWithError(platform::URLConnection& c, const platform::Error& error)
{
    if (Lookup* l = lookupFor(c)) {
        // The error's text never carries the request's address (key, position).
        lastError_ = QStringLiteral("%1 lookup failed: %2").arg(l->service, error.localizedDescription());
        platform::consoleLog(lastError_);
    }
    // Called even without a lookup; endLookup then returns at once.
    endLookup(c);
}

void WeatherAndCityManager::takeReply(quint64 serial, const WeatherReply& reply)
{
    // A lookup dropped for a newer place since: its reply is stale.
    auto it = std::find_if(lookups_.begin(), lookups_.end(), [&](const auto& l) { return l->serial == serial; });
    if (it == lookups_.end())
        return;
    const Lookup* lookup = it->get();
    platform::consoleLog(QStringLiteral("%1 reply: %2 elements, %3 values read")
                             .arg(lookup->service)
                             .arg(reply.elementCount)
                             .arg(reply.texts.size()));
    // Values are applied in reply order even when the XML turned out bad, so what was read before
    // the error still counts.
    for (const WeatherReply::Text& t : reply.texts)
        applyText(t.element, t.text);
    if (!reply.error.isEmpty()) {
        lastError_ = QStringLiteral("%1 reply is not valid XML: %2").arg(lookup->service, platform::logExcerpt(reply.error, 160));
        platform::consoleLog(lastError_);
    }
    // Ended through its connection, since endLookup finds lookups by connection.
    endLookup(*(*it)->connection);
}

void WeatherAndCityManager::endLookup(platform::URLConnection& c)
{
    Lookup* l = lookupFor(c);
    if (!l)
        return;
    l->ended = true;
    // Logged on every end, with (null) standing for a value not yet known.
    platform::consoleLog(QStringLiteral("%1 %2").arg(platform::logExcerpt(City_.value_or(QStringLiteral("(null)"))),
                                                     platform::logExcerpt(CurrentWeatherCondition_.value_or(QStringLiteral("(null)")))));
    // Nothing is released or reported until every lookup has ended, whether by reply, HTTP error
    // or failure.
    if (!std::all_of(lookups_.begin(), lookups_.end(), [](const auto& x) { return x->ended; }))
        return;
    // The connections go away after their own callback has returned.
    for (auto& x : lookups_)
        x->connection.release()->deleteLater();
    lookups_.clear();
    // No report when either value is missing: a city from geocoding with a failed weather lookup
    // ends quietly, with isUpdating false and lastError set.
    if (reported_ || !City_ || !CurrentWeatherCondition_)
        return;
    reported_ = true;
    if (delegate_)
        delegate_->didUpdateWeatherAndCityInfo(currentInfo());
}

void WeatherAndCityManager::applyText(int element, const QString& text)
{
    switch (element) {
    // The first piece is taken whole; a later one joins only when it differs from the whole city
    // so far, with no separator, cut to the room left: with the city two characters short of
    // kMaxTextLength, only two characters of the next piece join.
    case WeatherReply::City:
        // Pieces join; a city already at the longest text any value may
        // have takes no more, so a reply of many cities stays linear.
        if (!City_)
            City_ = text;
        else if (*City_ != text && City_->size() < WeatherReply::kMaxTextLength)
            City_->append(QStringView(text).left(WeatherReply::kMaxTextLength - City_->size()));
        break;
    case WeatherReply::WeatherDesc:
        // The first condition wins; later ones are ignored.
        if (!CurrentWeatherCondition_)
            CurrentWeatherCondition_ = text;
        break;
    // Temperatures keep the last value seen.
    case WeatherReply::TempC: CurrentTemperatureC_ = text; break;
    case WeatherReply::TempF: CurrentTemperatureF_ = text; break;
    case WeatherReply::TempMinC: TodayMinTempC_ = text; break;
    case WeatherReply::TempMinF: TodayMinTempF_ = text; break;
    case WeatherReply::TempMaxC: TodayMaxTempC_ = text; break;
    case WeatherReply::TempMaxF: TodayMaxTempF_ = text; break;
    default: break;
    }
}

WeatherCityInfo WeatherAndCityManager::currentInfo() const
{
    WeatherCityInfo info;
    // A missing city or condition becomes an empty string; the temperatures stay optional and the
    // symbol is always the same fixed text.
    info.City = City_.value_or(QString());
    info.CurrentWeatherCondition = CurrentWeatherCondition_.value_or(QString());
    info.CurrentWeatherConditionSymbol = QStringLiteral("dsf");
    info.CurrentTemperatureC = CurrentTemperatureC_;
    info.CurrentTemperatureF = CurrentTemperatureF_;
    info.TodayMaxTempC = TodayMaxTempC_;
    info.TodayMaxTempF = TodayMaxTempF_;
    info.TodayMinTempC = TodayMinTempC_;
    info.TodayMinTempF = TodayMinTempF_;
    return info;
}

std::optional<QStringList> WeatherAndCityManager::getAbbreviatedWeatherConditionAndWeatherSymbol(const QString& condition)
{
    struct Group {
        const char* label;
        char16_t symbol;
        std::initializer_list<const char*> texts;
    };
    // Groups are tried in order, each through its texts, and the first exact match wins.
    static const Group groups[] = {
        {"Light Snow", u'\u2603',
         {"Patchy light snow in area with thunder", "Light snow showers", "Moderate snow", "Patchy moderate snow",
          "Light snow", "Patchy light snow", "Patchy snow nearby"}},
        {"Heavy Snow", u'\u2603',
         {"Moderate or heavy snow in area with thunder", "Moderate or heavy snow showers", "Heavy snow",
          "Patchy heavy snow", "Blizzard", "Blowing snow"}},
        {"Light Sleet", u'\u2614',
         {"Light showers of ice pellets", "Light sleet showers", "Ice pellets", "Light sleet",
          "Patchy freezing drizzle nearby", "Patchy sleet nearby"}},
        {"Heaby Sleet", u'\u2614',
         {"Moderate or heavy showers of ice pellets", "Moderate or heavy sleet showers", "Moderate or heavy sleet",
          "Heavy freezing drizzle", "Freezing drizzle"}},
        {"Light Rain", u'\u2602',
         {"Patchy light rain in area with thunder", "Light rain shower", "Light freezing rain", "Light rain",
          "Patchy light rain", "Light drizzle", "Patchy light drizzle", "Patchy rain nearby",
          "Thundery outbreaks in nearby"}},
        {"Heavy Rain", u'\u2602',
         {"Moderate or heavy rain in area with thunder", "Torrential rain shower", "Moderate or heavy rain shower",
          "Moderate or Heavy freezing rain", "Heavy rain", "Heavy rain at times", "Moderate rain",
          "Moderate rain at times"}},
        {"Fog", u'\u283F', {"Freezing fog", "Fog", "Mist"}},
        {"Cloudy", u'\u2741', {"Overcast", "Cloudy", "Partly Cloudy"}},
        {"Sunny", u'\u263C', {"Sunny"}},
        {"Clear", u'\u263E', {"Clear"}},
    };
    // Matching is on the whole trimmed text, ignoring case: "  light rain " gives LIGHT RAIN with
    // its group's symbol, while "Light rain, later sunny" gives nothing.
    const QString trimmed = condition.trimmed();
    for (const Group& g : groups) {
        for (const char* t : g.texts) {
            if (trimmed.compare(QLatin1String(t), Qt::CaseInsensitive) == 0)
                return QStringList{QString::fromLatin1(g.label).toUpper(), QString(QChar(g.symbol))};
        }
    }
    return std::nullopt;
}
