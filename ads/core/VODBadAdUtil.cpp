/*
 * Sends bad-ad reports through one instance that lives for the whole process. reportBadAd finds
 * the endpoint, builds the JSON body and starts a new connection with itself as the delegate. A
 * report still in flight when the next one starts is moved to the detached list instead of being
 * cancelled. Either the finish or the fail callback schedules that connection's removal from the
 * detached list on the main queue.
 */
#include "ads/core/VODBadAdUtil.h"

#include "ads/core/NSDictionary+VODJSONAdditions.h"

#include "platform/foundation/Config.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>

VODBadAdUtil& VODBadAdUtil::sharedInstance()
{
    static VODBadAdUtil* instance = new VODBadAdUtil; // lives for the process
    return *instance;
}

VODBadAdUtil::~VODBadAdUtil()
{
    if (connection_)
        connection_->cancel();
    for (auto& c : detached_)
        c->cancel();
}

QByteArray VODBadAdUtil::jsonData(const std::optional<QString>& debugHeader)
{
    // A missing header becomes a null QVariant rather than an empty string.
    const QVariant value = debugHeader ? QVariant(*debugHeader) : QVariant::fromValue(nullptr);
    const std::optional<QString> json = vod_JSONStringPretty({{QStringLiteral("debugHeader"), value}}, false);
    // If serialisation fails, the body is an empty byte array rather than no request at all.
    return json ? json->toUtf8() : QByteArray("");
}

QUrl VODBadAdUtil::badAdURL()
{
    const QString stored = platform::UserDefaults::standard().stringForKey(QStringLiteral("bad_ad_report_path"));
    // An empty stored path counts as unset, so the configured setting is used, with the built-in
    // default as its fallback.
    if (!stored.isEmpty())
        return QUrl(stored, QUrl::StrictMode);
    return QUrl(platform::Config::value(QString::fromLatin1(kReportURLSetting), QString::fromLatin1(kDefaultReportURL)),
                QUrl::StrictMode);
}

void VODBadAdUtil::reportBadAd(const std::optional<QString>& debugHeader)
{
    const QUrl url = badAdURL();
    // A URL with no scheme or host, such as a bare path stored in the defaults, is dropped
    // silently: nothing is sent and no callback comes.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return;
    const QByteArray body = jsonData(debugHeader);
    if (connection_) {
        // The earlier report keeps going; it is only no longer ours to hear.
        if (connection_->isInProgress())
            detached_.push_back(std::move(connection_));
        // A previous connection that is no longer in progress is destroyed here, before the new
        // one starts.
        connection_.reset();
    }
    connection_ = std::make_unique<VODURLConnection>();
    connection_->startWithURL(url, body, QStringLiteral("application/json"), this);
}

void VODBadAdUtil::connectionLoadDidFinish(VODURLConnection& c, const std::optional<QString>&, const QUrl&)
{
    dropFinished(c);
}

void VODBadAdUtil::connectionLoadDidFail(VODURLConnection& c, const std::optional<platform::Error>&, int)
{
    dropFinished(c);
}

void VODBadAdUtil::dropFinished(VODURLConnection& c)
{
    // Freed on a later turn: the connection is still reporting.
    VODURLConnection* finished = &c;
    // Only the pointer value is captured. If the finished connection is the current one rather
    // than a detached one, nothing is erased, and it lives until the next report replaces it.
    platform::DispatchQueue::main().async([this, finished] {
        detached_.erase(std::remove_if(detached_.begin(), detached_.end(),
                                       [finished](const auto& p) { return p.get() == finished; }),
                        detached_.end());
    });
}
