/*
 * Tests WeatherAndCityManager, which looks up a place name and the weather for one coordinate
 * through two HTTP services, and WeatherReply, which parses their XML. Services runs a loopback
 * server answering both paths with canned replies, records every request, and can hold a reply
 * until released or replace it with a per-test handler; Config overrides point the manager's hosts
 * at it. The fixture sets Reports as the delegate, and settled() waits until isUpdating() is
 * false. Cases cover one report only after both replies, chunked and entity-split text, bad and
 * oversized replies, what reaches the log, a stale request dropped for a newer one, and an alarm
 * ringing on time during a huge reply.
 */
#include "engine/WeatherAndCityManager.h"
#include "engine/WeatherReplyParser.h"

#include "engine/AlarmsManager.h"
#include "tests/common/LoopbackServer.h"
#include "tests/engine/EngineFixture.h"
#include "tests/common/TestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Config.h"
#include "platform/foundation/Log.h"


#include <QString>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

using platform::LocationCoordinate2D;

namespace {

// Geocoding reply with a %CITY% placeholder that placeReply fills; no test checks the other
// fields.
const char* kPlaceReply = R"(<?xml version="1.0" encoding="UTF-8"?>
<query xmlns:yahoo="http://www.yahooapis.com/v1/base.rng" yahoo:count="1" yahoo:lang="en-US">
  <results>
    <Result>
      <quality>99</quality>
      <latitude>48.856600</latitude>
      <longitude>2.352200</longitude>
      <name>48.856600,2.352200</name>
      <line2>75004 Paris</line2>
      <line4>France</line4>
      <postal>75004</postal>
      <city>%CITY%</city>
      <county>Paris</county>
      <state>Ile-de-France</state>
      <country>France</country>
      <countrycode>FR</countrycode>
    </Result>
  </results>
</query>
)";

// Holds weatherDesc twice, once per section, and a negative minimum, so the report must take the
// right occurrence and keep the sign.
const char* kWeatherReply = R"(<?xml version="1.0" encoding="UTF-8"?>
<data>
  <request>
    <type>LatLon</type>
    <query>Lat 48.86 and Lon 2.35</query>
  </request>
  <current_condition>
    <observation_time>07:52 AM</observation_time>
    <temp_C>12</temp_C>
    <temp_F>54</temp_F>
    <weatherCode>116</weatherCode>
    <weatherIconUrl><![CDATA[http://icons.example.com/wsymbol_0002_sunny_intervals.png]]></weatherIconUrl>
    <weatherDesc><![CDATA[Partly Cloudy ]]></weatherDesc>
    <windspeedMiles>7</windspeedMiles>
    <humidity>71</humidity>
  </current_condition>
  <weather>
    <date>2024-05-01</date>
    <tempMaxC>17</tempMaxC>
    <tempMaxF>63</tempMaxF>
    <tempMinC>-2</tempMinC>
    <tempMinF>28</tempMinF>
    <weatherDesc><![CDATA[Light rain shower]]></weatherDesc>
  </weather>
</data>
)";

// Puts raw XML in place of the single placeholder, so a case can inject entities or extra
// elements; 6 is the length of "%CITY%".
std::string placeReply(const std::string& city)
{
    std::string s = kPlaceReply;
    s.replace(s.find("%CITY%"), 6, city);
    return s;
}

// A loopback stand-in for both services. Replies can be replaced per test
// and held back until released.
class Services {
public:
    // Each route records its request before it may wait, so count() sees a held request arrive
    // while its reply is still held back.
    Services()
    {
        server_.server().Get("/v1/public/yql", [this](const httplib::Request& req, httplib::Response& res) {
            record("geo", req);
            waitIfHeld("geo");
            reply("geo", req, res);
        });
        server_.server().Get("/free/v1/weather.ashx", [this](const httplib::Request& req, httplib::Response& res) {
            record("weather", req);
            waitIfHeld("weather");
            reply("weather", req, res);
        });
        server_.start();
        platform::Config::setOverride(QStringLiteral("geocoding_host"), server_.host());
        platform::Config::setOverride(QStringLiteral("weather_host"), server_.host());
    }
    // Releases both services first so no handler thread stays blocked in waitIfHeld while the
    // server stops.
    ~Services()
    {
        release("geo");
        release("weather");
        server_.stop();
        platform::Config::clearOverrides();
    }

    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // Handlers run on server threads, hence the mutex; a handler set here replaces the default
    // reply for every later request to that service.
    void setHandler(const std::string& service, Handler h)
    {
        std::lock_guard l(m_);
        handlers_[service] = std::move(h);
    }
    void hold(const std::string& service)
    {
        std::lock_guard l(m_);
        held_[service] = true;
    }
    void release(const std::string& service)
    {
        {
            std::lock_guard l(m_);
            held_[service] = false;
        }
        // Notifying after the lock is released lets a woken handler take it at once.
        cv_.notify_all();
    }
    int count(const std::string& service) const
    {
        std::lock_guard l(m_);
        // Zero when the service was never asked, without adding an entry to requests_.
        return int(requests_.count(service) ? requests_.at(service).size() : 0);
    }
    // The query as sent, percent-decoded.
    QString lastQuery(const std::string& service) const
    {
        // at() throws if the service was never asked; the text after the first '?' of the raw
        // target is decoded so the test compares readable text.
        std::lock_guard l(m_);
        const QByteArray t = QByteArray::fromStdString(targets_.at(service).back());
        return QUrl::fromPercentEncoding(t.mid(t.indexOf('?') + 1));
    }
    httplib::Params lastParams(const std::string& service) const
    {
        std::lock_guard l(m_);
        return requests_.at(service).back();
    }

private:
    void record(const std::string& service, const httplib::Request& req)
    {
        std::lock_guard l(m_);
        requests_[service].push_back(req.params);
        targets_[service].push_back(req.target);
    }
    void waitIfHeld(const std::string& service)
    {
        std::unique_lock l(m_);
        // Gives up after 20 seconds so a test that never releases cannot hang a handler thread for
        // good.
        cv_.wait_for(l, std::chrono::seconds(20), [&] { return !held_[service]; });
    }
    void reply(const std::string& service, const httplib::Request& req, httplib::Response& res)
    {
        // The handler is copied under the lock and run outside it, so a slow or chunked reply
        // never blocks record, hold or release.
        Handler h;
        {
            std::lock_guard l(m_);
            h = handlers_[service];
        }
        if (h)
            h(req, res);
        else if (service == "geo")
            res.set_content(placeReply("Paris"), "text/xml");
        else
            res.set_content(kWeatherReply, "application/xml");
    }

    testsupport::LoopbackServer server_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, bool> held_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, std::vector<httplib::Params>> requests_;
    std::map<std::string, std::vector<std::string>> targets_;
};

// Collects every report in order; a second element means a second report.
struct Reports : WeatherAndCityManagerDelegate {
    void didUpdateWeatherAndCityInfo(const WeatherCityInfo& info) override { got.push_back(info); }
    std::vector<WeatherCityInfo> got;
};

class Weather : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = WeatherAndCityManager::sharedInstance();
        manager->setDelegate(&reports);
    }
    void TearDown() override { WeatherAndCityManager::resetSharedInstance(); }
    // True once the manager stops updating within waitUntil's default time.
    bool settled() { return testsupport::waitUntil([&] { return !manager->isUpdating(); }); }

    Services services;
    Reports reports;
    WeatherAndCityManager* manager = nullptr;
    const LocationCoordinate2D paris{48.8566, 2.3522};
};

TEST_F(Weather, BothRepliesGiveOneReportWithEveryValueAsSent)
{
    manager->updateWeatherAndCityForLocation(paris);
    ASSERT_TRUE(settled());
    ASSERT_EQ(reports.got.size(), 1u);
    const WeatherCityInfo& info = reports.got[0];
    EXPECT_EQ(info.City, QStringLiteral("Paris"));
    EXPECT_EQ(info.CurrentWeatherCondition, QStringLiteral("Partly Cloudy ")); // the first one, untrimmed
    EXPECT_EQ(info.CurrentWeatherConditionSymbol, QStringLiteral("dsf"));
    // Layout white space after an element is not taken for its value.
    EXPECT_EQ(info.CurrentTemperatureC, QStringLiteral("12"));
    EXPECT_EQ(info.CurrentTemperatureF, QStringLiteral("54"));
    EXPECT_EQ(info.TodayMaxTempC, QStringLiteral("17"));
    EXPECT_EQ(info.TodayMaxTempF, QStringLiteral("63"));
    EXPECT_EQ(info.TodayMinTempC, QStringLiteral("-2"));
    EXPECT_EQ(info.TodayMinTempF, QStringLiteral("28"));
    EXPECT_TRUE(manager->lastError().isEmpty());

    // The queries as the services expect them.
    EXPECT_EQ(services.lastQuery("geo"),
              QStringLiteral("q=select * from geo.placefinder where text='48.856600,2.352200' and gflags='R'&format=xml"));
    // Checked by parameter; weatherURL gives the same query in full, each coordinate with six
    // decimals.
    const httplib::Params w = services.lastParams("weather");
    EXPECT_EQ(w.find("q")->second, "48.856600,2.352200");
    EXPECT_EQ(w.find("format")->second, "xml");
    EXPECT_EQ(w.find("num_of_days")->second, "1");
    EXPECT_EQ(w.find("key")->second, "mqpzhwtrk5v2nxd9gbl4ycsf");
    EXPECT_EQ(WeatherAndCityManager::weatherURL(paris).query(QUrl::FullyEncoded),
              QStringLiteral("q=48.856600,2.352200&format=xml&num_of_days=1&key=mqpzhwtrk5v2nxd9gbl4ycsf"));

    // The key is a deployment setting.
    platform::Config::setOverride(QStringLiteral("weather_api_key"), QStringLiteral("k3y"));
    manager->updateWeatherAndCityForLocation({-33.8688, 151.2093});
    ASSERT_TRUE(settled());
    EXPECT_EQ(services.lastParams("weather").find("key")->second, "k3y");
    // A negative coordinate keeps its sign and six decimals: -33.8688 is sent as -33.868800.
    EXPECT_EQ(services.lastParams("weather").find("q")->second, "-33.868800,151.209300");
    EXPECT_EQ(reports.got.size(), 2u);
}

TEST_F(Weather, NoReportUntilTheCityArrives)
{
    // Holding the geocoding reply lets the weather reply land first: the condition becomes known,
    // but no report goes out until the city arrives.
    services.hold("geo");
    manager->updateWeatherAndCityForLocation(paris);
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->CurrentWeatherCondition().has_value(); }));
    testsupport::flushEvents(); // whatever the weather reply queued
    EXPECT_TRUE(reports.got.empty());
    EXPECT_FALSE(manager->City().has_value());
    services.release("geo");
    ASSERT_TRUE(settled());
    ASSERT_EQ(reports.got.size(), 1u);
    EXPECT_EQ(reports.got[0].City, QStringLiteral("Paris"));
}

// The city text must come out whole when the reply arrives a few bytes at a time; two city
// elements are joined unless equal, so "Lyon" twice stays "Lyon" while "Saint-" and "Denis" give
// "Saint-Denis".
TEST_F(Weather, CityTextComesWholeWhateverTheChunksOrPieces)
{
    struct Case {
        const char* name;
        std::string cityXml;
        QString expected;
    };
    const Case cases[] = {
        {"entities split the text", "Saint-Germain-des-Pr&#233;s &amp; Odéon", QStringLiteral("Saint-Germain-des-Prés & Odéon")},
        {"two equal cities", "Lyon</city><city>Lyon", QStringLiteral("Lyon")},
        {"two different cities", "Saint-</city><city>Denis", QStringLiteral("Saint-Denis")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = placeReply(c.cityXml);
        // Sent in small chunks so the city element straddles them.
        services.setHandler("geo", [body](const httplib::Request&, httplib::Response& res) {
            // At most 7 bytes per call with a 1 ms pause, so the city element is spread over many
            // chunks; offset is how much has already been sent.
            res.set_chunked_content_provider("text/xml", [body](size_t offset, httplib::DataSink& sink) {
                if (offset < body.size()) {
                    sink.write(body.data() + offset, std::min<size_t>(7, body.size() - offset));
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                } else {
                    sink.done();
                }
                return true;
            });
        });
        // Cleared per case so each case must give exactly one report of its own.
        reports.got.clear();
        manager->updateWeatherAndCityForLocation(paris);
        ASSERT_TRUE(settled());
        ASSERT_EQ(reports.got.size(), 1u);
        EXPECT_EQ(reports.got[0].City, c.expected);
    }
}

TEST_F(Weather, BadRepliesGiveAClearErrorAndNoReport)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
        const char* errorPart;
    };
    // A DOCTYPE with an entity is refused rather than expanded; the no-city case parses fine and
    // is checked only for the missing city and report.
    const Case cases[] = {
        {"truncated", 200, "<?xml version=\"1.0\"?><query><results><Result><postal>75004</postal><ci", "not valid XML"},
        {"not XML", 200, "city: Paris", "not valid XML"},
        {"entity declarations", 200,
         "<?xml version=\"1.0\"?><!DOCTYPE q [<!ENTITY c \"Paris\">]><query><city>&c;</city></query>",
         "document type declarations"},
        {"server error", 500, placeReply("Paris"), "HTTP 500"},
        {"no city", 200, "<?xml version=\"1.0\"?><query><results/></query>", nullptr},
        {"empty", 200, "", "not valid XML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c is captured by copy, so the handler does not refer to the loop variable once the
        // iteration ends.
        services.setHandler("geo", [c](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "text/xml");
        });
        reports.got.clear();
        manager->updateWeatherAndCityForLocation(paris);
        ASSERT_TRUE(settled());
        EXPECT_TRUE(reports.got.empty());
        EXPECT_FALSE(manager->City().has_value());
        // The weather reply still counts.
        EXPECT_EQ(manager->CurrentTemperatureC(), QStringLiteral("12"));
        if (c.errorPart) {
            EXPECT_TRUE(manager->lastError().contains(QLatin1String(c.errorPart))) << manager->lastError().toStdString();
        }
    }
}

TEST_F(Weather, AServiceThatCannotBeReachedGivesNoReport)
{
    // Port 1 on loopback is not served by the test server; the city still arrives, but without
    // weather there is no report.
    platform::Config::setOverride(QStringLiteral("weather_host"), QStringLiteral("127.0.0.1:1"));
    manager->updateWeatherAndCityForLocation(paris);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(reports.got.empty());
    EXPECT_EQ(manager->City(), QStringLiteral("Paris"));
    EXPECT_FALSE(manager->CurrentWeatherCondition().has_value());
    EXPECT_TRUE(manager->lastError().startsWith(QLatin1String("Weather lookup failed"))) << manager->lastError().toStdString();
}

TEST_F(Weather, ANewPlaceDropsTheRepliesForTheOldOne)
{
    services.setHandler("geo", [](const httplib::Request& req, httplib::Response& res) {
        const std::string q = req.get_param_value("q");
        // Answers by the q parameter, so each reply names the place it was asked about.
        res.set_content(placeReply(q.find("48.8") != std::string::npos ? "Paris" : "Sydney"), "text/xml");
    });
    services.hold("geo");
    manager->updateWeatherAndCityForLocation(paris);
    // Both requests must reach the server before release, so both replies come back after the
    // second update started; only the newer place may be reported.
    ASSERT_TRUE(testsupport::waitUntil([&] { return services.count("geo") == 1; }));
    manager->updateWeatherAndCityForLocation({-33.8688, 151.2093});
    ASSERT_TRUE(testsupport::waitUntil([&] { return services.count("geo") == 2; }));
    services.release("geo");
    ASSERT_TRUE(settled());
    ASSERT_TRUE(testsupport::waitUntilQuiet()) << "the old place's replies are in or dropped";
    ASSERT_EQ(reports.got.size(), 1u);
    EXPECT_EQ(reports.got[0].City, QStringLiteral("Sydney"));
}

// A reply of many elements, each city different: what a hostile or broken
// geocoding service may send.
std::string manyCities(int count, const std::string& prefix = "Town")
{
    // Cities are numbered from 0 and run together with no separator text; the reserve is only a
    // size estimate.
    std::string s = "<?xml version=\"1.0\"?><query><results>";
    s.reserve(size_t(count) * 20 + 64);
    for (int i = 0; i < count; ++i)
        s += "<city>" + prefix + std::to_string(i) + "</city>";
    return s + "</results></query>";
}

TEST_F(Weather, RepliesPastTheBodyLimitFailCleanly)
{
    // With the limit at 65536 bytes, a 200000-byte city must fail both when the length is
    // announced and when it is found only while reading 8192-byte chunks.
    platform::Config::setOverride(QStringLiteral("max_http_body_bytes"), QStringLiteral("65536"));
    const std::string big = placeReply(std::string(200000, 'x'));
    struct Case {
        const char* name;
        bool chunked; // no length announced: the limit is found while reading
    };
    for (const Case c : {Case{"announced length", false}, Case{"chunked", true}}) {
        SCOPED_TRACE(c.name);
        services.setHandler("geo", [&big, c](const httplib::Request&, httplib::Response& res) {
            if (!c.chunked) {
                res.set_content(big, "text/xml");
                return;
            }
            res.set_chunked_content_provider("text/xml", [&big](size_t offset, httplib::DataSink& sink) {
                if (offset < big.size())
                    sink.write(big.data() + offset, std::min<size_t>(8192, big.size() - offset));
                else
                    sink.done();
                return true;
            });
        });
        reports.got.clear();
        manager->updateWeatherAndCityForLocation(paris);
        ASSERT_TRUE(settled());
        EXPECT_TRUE(reports.got.empty());
        EXPECT_FALSE(manager->City().has_value());
        EXPECT_TRUE(manager->lastError().contains(QLatin1String("exceeds maximum size"))) << manager->lastError().toStdString();
        EXPECT_EQ(manager->CurrentTemperatureC(), QStringLiteral("12")) << "the small weather reply still counts";
    }
}

TEST_F(Weather, HttpErrorsLogNeitherTheKeyNorThePlace)
{
    // For every status on both services, lastError names the status while no console line holds
    // the key or either coordinate of the place.
    platform::Config::setOverride(QStringLiteral("weather_api_key"), QStringLiteral("s3cretkey0123456789abcde"));
    for (int status : {400, 401, 404, 407, 500}) {
        SCOPED_TRACE(status);
        for (const char* service : {"geo", "weather"})
            services.setHandler(service, [status](const httplib::Request&, httplib::Response& res) {
                res.status = status;
                res.set_content("<error>no</error>", "text/xml");
            });
        testsupport::ConsoleCapture console;
        manager->updateWeatherAndCityForLocation(paris);
        ASSERT_TRUE(settled());
        EXPECT_TRUE(reports.got.empty());
        EXPECT_TRUE(manager->lastError().contains(QStringLiteral("HTTP %1").arg(status))) << manager->lastError().toStdString();
        for (const QString& line : console.lines()) {
            // Matching a prefix of the key and part of each coordinate also catches them when
            // printed inside longer text.
            EXPECT_FALSE(line.contains(QLatin1String("s3cretkey"))) << line.toStdString();
            EXPECT_FALSE(line.contains(QLatin1String("48.8566"))) << line.toStdString();
            EXPECT_FALSE(line.contains(QLatin1String("2.3522"))) << line.toStdString();
        }
    }
}

TEST_F(Weather, RepliesAreLoggedInSummaryWithControlCharactersEscaped)
{
    // A line fails when it holds a character below 0x20, DEL or a C1 character (0x7f to 0x9f), or
    // is longer than 1000 characters.
    auto clean = [](const QStringList& lines) {
        for (const QString& line : lines) {
            for (QChar ch : line)
                if (ch.unicode() < 0x20 || (ch.unicode() >= 0x7f && ch.unicode() <= 0x9f))
                    return testing::AssertionFailure() << line.toStdString();
            if (line.size() > 1000)
                return testing::AssertionFailure() << "a line of " << line.size() << " characters";
        }
        return testing::AssertionSuccess();
    };

    // Line breaks are all that XML lets through of the control characters.
    services.setHandler("geo", [](const httplib::Request&, httplib::Response& res) {
        // 5000 cities whose names carry CR, LF and tab; the report must keep them while no log
        // line shows them raw.
        res.set_content(manyCities(5000, "Paris\r\nFAKE LOG LINE\t"), "text/xml");
    });
    {
        testsupport::ConsoleCapture console;
        manager->updateWeatherAndCityForLocation(paris);
        ASSERT_TRUE(settled());
        ASSERT_EQ(reports.got.size(), 1u);
        EXPECT_LT(console.lines().size(), 20) << "a few lines per reply, not one per element";
        EXPECT_TRUE(clean(console.lines()));
        // The value itself is kept as sent, only bounded.
        EXPECT_TRUE(reports.got[0].City.startsWith(QStringLiteral("Paris\nFAKE LOG LINE\t0")));
        // The expected prefix has LF where CR LF was sent because XML parsing turns CR LF into LF;
        // the joined text is capped at kMaxTextLength.
        EXPECT_LE(reports.got[0].City.size(), WeatherReply::kMaxTextLength);
    }

    // Terminal escapes make the reply invalid; the error about it is clean too.
    services.setHandler("geo", [](const httplib::Request&, httplib::Response& res) {
        // ESC and BEL are not allowed in XML text, so this reply fails to parse, and the error
        // about it must not print them raw.
        res.set_content("<query><city>\x1b[2J\x1b]0;owned\x07Paris</city></query>", "text/xml");
    });
    {
        testsupport::ConsoleCapture console;
        manager->updateWeatherAndCityForLocation(paris);
        ASSERT_TRUE(settled());
        EXPECT_TRUE(manager->lastError().contains(QLatin1String("not valid XML")));
        EXPECT_TRUE(clean(console.lines()));
    }
    // Whatever logs it, text from outside reaches the terminal escaped.
    testsupport::ConsoleCapture console;
    // consoleLog writes control characters as escapes with upper-case hex, as the expected line
    // shows: ESC becomes \x1B, U+0085 becomes \x85, and CR and LF become \r and \n.
    platform::consoleLog(QStringLiteral("reply: \x1b[31mred\x07\u0085\r\nnext"));
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("reply: \\x1B[31mred\\x07\\x85\\r\\nnext")});
}

struct FiredAlarms : AlarmsManagerDelegate {
    void fireAlarmWithID(int id) override { fired << id; }
    QList<int> fired;
};

// EngineTest supplies launch() and the engine setup the alarm needs.
class WeatherBesideAlarms : public EngineTest {};

TEST_F(WeatherBesideAlarms, AHugeReplyNeitherFreezesTheMainThreadNorDelaysADueAlarm)
{
    // The alarm is due two seconds after the update starts and rings only on
    // a tick within the first five seconds of its minute.
    platform::RunningClock clock(QDateTime(QDate(2024, 6, 3), QTime(7, 29, 58)));
    // The running clock starts two seconds before the alarm time and keeps moving, so the alarm
    // falls due while the huge reply is fetched and parsed.
    platform::Clock::setShared(&clock);
    launch();
    AlarmsManager& alarms = AlarmsManager::sharedInstance();
    FiredAlarms fired;
    alarms.setDelegate(&fired);
    alarms.addAlarm(true, QStringLiteral("Wake"), QTime(7, 30), QStringLiteral("Classic"), QStringLiteral("0000000"), 0.5f, -1,
                    10, false, false, QString(), 0, -1, 1);
    // The new alarm is the last in allAlarms; its ID is the one that must fire.
    const int alarmID = alarms.allAlarms().last()->value(QStringLiteral("ID")).toInt();
    ASSERT_TRUE(alarms.timerAlarm()->isActive());

    Services services;
    const std::string huge = manyCities(200000); // about 3.8 MB
    services.setHandler("geo", [&huge](const httplib::Request&, httplib::Response& res) { res.set_content(huge, "text/xml"); });
    Reports reports;
    WeatherAndCityManager* manager = WeatherAndCityManager::sharedInstance();
    manager->setDelegate(&reports);
    manager->updateWeatherAndCityForLocation({48.8566, 2.3522});

    // Long limits for the roughly 3.8 MB reply and for the alarm; the alarm must then fire exactly
    // once.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !manager->isUpdating(); }, 30000));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !fired.fired.isEmpty(); }, 15000));
    EXPECT_EQ(fired.fired, QList<int>{alarmID}) << "the alarm rang within its minute";
    ASSERT_EQ(reports.got.size(), 1u);
    // The joined city texts start "Town0Town1" and are capped at kMaxTextLength.
    EXPECT_TRUE(reports.got[0].City.startsWith(QStringLiteral("Town0Town1")));
    EXPECT_LE(reports.got[0].City.size(), WeatherReply::kMaxTextLength);

    // Without fixture teardown here, the test unhooks both delegates and resets both singletons
    // and the clock itself.
    manager->setDelegate(nullptr);
    WeatherAndCityManager::resetSharedInstance();
    alarms.setDelegate(nullptr);
    AlarmsManager::resetSharedInstance();
    platform::Clock::setShared(nullptr);
}

TEST(WeatherReplyParser, ReadsEveryElementInOneLinearPass)
{
    const QByteArray body = QByteArray::fromStdString(manyCities(200000));
    const WeatherReply reply = WeatherReply::parse(body);
    EXPECT_TRUE(reply.error.isEmpty()) << reply.error.toStdString();
    // 200000 city elements plus query and results make 200002 elements; only the cities carry
    // text.
    EXPECT_EQ(reply.elementCount, 200002);
    ASSERT_EQ(reply.texts.size(), 200000);
    EXPECT_EQ(reply.texts.last().text, QStringLiteral("Town199999"));

    // One value longer than any real one is cut, not kept whole.
    const WeatherReply longOne = WeatherReply::parse("<q><city>" + QByteArray(5000000, 'a') + "</city></q>");
    ASSERT_EQ(longOne.texts.size(), 1);
    EXPECT_EQ(longOne.texts[0].text.size(), WeatherReply::kMaxTextLength);
}

TEST(WeatherCondition, MapsToLabelAndSymbol)
{
    struct Case {
        QString condition;
        std::optional<QStringList> expected;
    };
    const Case cases[] = {
        {QStringLiteral(" partly cloudy\n"), QStringList{QStringLiteral("CLOUDY"), QStringLiteral("\u2741")}},
        {QStringLiteral("Patchy snow nearby"), QStringList{QStringLiteral("LIGHT SNOW"), QStringLiteral("\u2603")}},
        {QStringLiteral("BLIZZARD"), QStringList{QStringLiteral("HEAVY SNOW"), QStringLiteral("\u2603")}},
        {QStringLiteral("Freezing drizzle"), QStringList{QStringLiteral("HEABY SLEET"), QStringLiteral("\u2614")}},
        {QStringLiteral("Thundery outbreaks in nearby"), QStringList{QStringLiteral("LIGHT RAIN"), QStringLiteral("\u2602")}},
        {QStringLiteral("moderate or heavy freezing rain"), QStringList{QStringLiteral("HEAVY RAIN"), QStringLiteral("\u2602")}},
        {QStringLiteral("Mist"), QStringList{QStringLiteral("FOG"), QStringLiteral("\u283F")}},
        {QStringLiteral("Sunny"), QStringList{QStringLiteral("SUNNY"), QStringLiteral("\u263C")}},
        {QStringLiteral("\tClear "), QStringList{QStringLiteral("CLEAR"), QStringLiteral("\u263E")}},
        {QStringLiteral("Partly sunny"), std::nullopt},
        {QString(), std::nullopt},
    };
    // Surrounding whitespace and letter case are ignored, as " partly cloudy\n" and "\tClear "
    // show; an unknown condition or an empty string gives nullopt.
    for (const Case& c : cases)
        EXPECT_EQ(WeatherAndCityManager::getAbbreviatedWeatherConditionAndWeatherSymbol(c.condition), c.expected)
            << c.condition.toStdString();
}

} // namespace
