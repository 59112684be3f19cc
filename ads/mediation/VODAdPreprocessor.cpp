/*
 * Drives one preprocessing run. preprocessNativeAdJSON parses the text, stores the handler and
 * starts the hidden slot's load. slotFinishedLoadingAdContent then subscribes to the web view's
 * answer, passes the parsed value to the page's script and arms the timer. The answer, the timer
 * and a slot failure all end in complete(). complete() consumes the stored handler, so whichever
 * path arrives first wins and any later one falls through. A text that does not parse never stores
 * the handler and bypasses complete() altogether.
 */
#include "ads/mediation/VODAdPreprocessor.h"

#include "ads/core/NSDictionary+VODJSONAdditions.h"
#include "ads/core/NSError+VODInternalErrorAdditions.h"
#include "ads/core/NSString+VODJSONAdditions.h"
#include "ads/core/VODRaZavExtras.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODRequestError.h"
#include "ads/mediation/VODNativeAd.h"
#include "ads/web/VODNotificationCenter.h"
#include "ads/web/VODWebView.h"

#include "platform/foundation/Dispatch.h"

VODAdPreprocessor::VODAdPreprocessor(const QString& adUnitID, QObject* parent) : QObject(parent)
{
    // The slot may outlive the preprocessor (an ad clicks through it) and
    // may be calling us when we let go of it.
    slot_ = std::shared_ptr<VODSlot>(new VODSlot, [](VODSlot* s) { s->deleteLater(); });
    // Set before any load so the slot's content-loaded and failure calls reach this object.
    slot_->setAdEventDelegate(this);
    slot_->setAdUnitID(adUnitID);
}

VODAdPreprocessor::~VODAdPreprocessor()
{
    stopObserving();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (timeout_)
        timeout_->invalidate();
    // Cleared only while it still points here, so a delegate set on the slot since then stays
    // untouched.
    if (slot_->adEventDelegate() == this)
        slot_->setAdEventDelegate(nullptr);
}

void VODAdPreprocessor::stopObserving() { VODNotificationCenter::defaultCenter().removeObserver(this); }

void VODAdPreprocessor::preprocessNativeAdJSON(const QString& json, CompletionHandler completionHandler)
{
    platform::Error parseError;
    const std::optional<QVariant> value = vod_decodedJSONObjectError(json, &parseError);
    // On a parse error the handler is posted directly without being stored. No slot load starts
    // and complete() is not involved, but the caller still hears on a later turn.
    if (!value) {
        platform::DispatchQueue::main().async(
            [completionHandler, parseError] { completionHandler(std::nullopt, nullptr, parseError); });
        return;
    }
    // Stored before the load starts, because complete() does nothing while no handler is stored.
    completionHandler_ = std::move(completionHandler);
    nativeAdJSON_ = json;
    nativeAdValue_ = value;
    // The only extra on the request is the support page's URL, under the key "_requestUrl".
    auto extras = std::make_shared<VODRaZavExtras>(
        QVariantMap{{QStringLiteral("_requestUrl"), QVariant::fromValue(VODNativeAd::supportHTMLURL())}});
    auto request = VODRequest::request();
    request->registerAdNetworkExtras(extras);
    slot_->loadRequest(request);
}

void VODAdPreprocessor::slotFinishedLoadingAdContent(VODSlot& slot)
{
    // Once an outcome is in, a further content load adds no observer and no timer.
    if (completed_)
        return;
    VODWebView* webView = slot.webView();
    // The observer hears only notifications sent by this slot's web view. It is registered before
    // the script runs, so an answer posted during evaluation is not missed.
    VODNotificationCenter::defaultCenter().addObserver(
        this, kPreprocessNotification,
        [this](const platform::Notification& note) { handlePreprocessorNotification(note.userInfo); }, webView);
    // The text was read as JSON above; the page gets it written anew.
    if (const std::optional<QString> literal = vod_JSONScriptLiteral(nativeAdValue_.value_or(QVariant())); literal && webView)
        webView->evaluate(QStringLiteral("dudidi.vure.nativeAds.preProcessJsonVmsg(%1)").arg(*literal));
    // A second content load restarts the 5-second wait instead of adding a second timer.
    if (timeout_)
        timeout_->invalidate();
    timeout_ = vod_scheduledTimerWithTimeInterval(
        kTimeoutSeconds, this,
        [](QObject* target, VODTimer&) {
            static_cast<VODAdPreprocessor*>(target)->complete(std::nullopt, nullptr, vod_errorWithCode(2, QStringLiteral("Timed out.")));
        },
        QVariant(), false);
}

void VODAdPreprocessor::slotDidFailToLoadAdContentWithError(VODSlot&, const platform::Error& error)
{
    complete(std::nullopt, nullptr, error);
}

void VODAdPreprocessor::handlePreprocessorNotification(const QVariantMap& parameters)
{
    // The "success" entry must be a string holding a JSON object. A missing entry, a non-string
    // entry or a JSON array all end the run with an invalid-response error.
    const QVariant success = parameters.value(QStringLiteral("success"));
    std::optional<QVariant> decoded;
    if (success.typeId() == QMetaType::QString)
        decoded = vod_decodedJSONObjectError(success.toString());
    if (decoded && decoded->typeId() == QMetaType::QVariantMap)
        complete(decoded->toMap(), slot_, std::nullopt);
    else
        complete(std::nullopt, nullptr, VODRequestError::errorWithCode(kVODErrorReceivedInvalidResponse));
}

void VODAdPreprocessor::complete(const std::optional<QVariantMap>& configuration, const std::shared_ptr<VODSlot>& slot,
                                 const std::optional<platform::Error>& error)
{
    // completed_ stops a late timer or notification. The handler check covers calls made before
    // any load stored one.
    if (completed_ || !completionHandler_)
        return;
    completed_ = true;
    stopObserving();
    if (timeout_)
        timeout_->invalidate();
    // The handler is moved out before posting. The captured copies keep the configuration and the
    // slot alive until the posted call runs.
    CompletionHandler handler = std::move(completionHandler_);
    completionHandler_ = nullptr;
    platform::DispatchQueue::main().async(
        [handler, configuration, slot, error] { handler(configuration, slot, error); });
}
