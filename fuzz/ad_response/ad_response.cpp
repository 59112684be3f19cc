// An ad server's answer: its "X-Vure-" response headers and the ad JSON.
// Input: header lines ("Name: value"), an empty line, then the JSON.
#include "fuzz/FuzzSupport.h"

#include "ads/core/NSHTTPURLResponse+VODHeaderParser.h"
#include "ads/core/NSString+VODJSONAdditions.h"
#include "ads/core/VODAd.h"
#include "ads/core/VODAdFetcher.h"
#include "ads/core/VODRequest.h"

#include <QUrl>

namespace {

// Discards both the success and the failure report, so nothing is done with the fetch result.
struct IgnoreReports : VODAdFetcherDelegate {
    void adFetcherDidFetchAd(VODAdFetcher&, const std::shared_ptr<VODAd>&) override {}
    void adFetcherDidFailToFetchAdWithError(VODAdFetcher&, const platform::Error&) override {}
};

} // namespace

// libFuzzer calls this once before any input; the application object needs argc and argv.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzzsupport::bytes(data, size);
    // The input splits at the first blank line: "A: 1\n\n{}" gives head "A: 1" and body "{}".
    // Without a blank line everything is header and the body is empty.
    const qsizetype split = input.indexOf("\n\n");
    const QByteArray head = split < 0 ? input : input.left(split);
    const QByteArray body = split < 0 ? QByteArray() : input.mid(split + 2);

    QVariantMap headers;
    platform::URLResponse response;
    response.isHTTP = true;
    // A fixed HTTP 200 answer, so only the header values vary.
    response.statusCode = 200;
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or starting with one, are skipped. Only the first colon splits,
        // so "X: a:b" gives name "X" and value "a:b". In headers a repeated name keeps its last
        // value.
        if (colon <= 0)
            continue;
        const QString name = QString::fromUtf8(line.left(colon));
        const QString value = QString::fromUtf8(line.mid(colon + 1)).trimmed();
        headers.insert(name, value);
        response.allHeaderFields.insert(name, value);
    }
    (void)vod_expirationDate(response);

    // The headers as they come with an ad whose HTML is in hand.
    auto ad = std::make_shared<VODAd>();
    ad->setAdHTML(QStringLiteral("<html></html>"));
    ad->setAdBaseURL(QUrl(QStringLiteral("https://ads.example.com/")));
    IgnoreReports reports;
    {
        // The fetcher lives in its own scope and events are drained before it is destroyed, so
        // work it posted to the main queue runs while it still exists.
        VODAdFetcher fetcher;
        platform::Error error;
        fetcher.fetchRemainingContentForAd(ad, headers, &reports, VODRequest::request(), &error);
        fuzzsupport::drainEvents();
    }

    // The ad JSON.
    if (const auto json = vod_decodedJSONObjectError(QString::fromUtf8(body)); json && json->typeId() == QMetaType::QVariantMap) {
        // Only a JSON object reaches the banner and interstitial readers; arrays, scalars and
        // undecodable text stop here.
        const QVariantMap map = json->toMap();
        (void)VODAdBanner(map);
        (void)VODAdInterstitial(map);
    }
    return 0;
}
