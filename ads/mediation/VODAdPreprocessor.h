#pragma once
#include "ads/core/NSTimer+VODWeakTargetAdditions.h"
#include "ads/core/VODSlot.h"

#include "platform/foundation/Error.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// Turns a native response into an ad configuration with the ad server's
// native-ad support page: a hidden slot loads the page, the page's script
// is given the response's JSON and answers with the message
// "nativeAdPreProcess". It completes once, on a later turn of the main
// loop: with the configuration and its slot, or with an error (the page
// failed, the JSON does not parse, no answer within 5 seconds, an answer
// that is no JSON object). Main thread.
class VODAdPreprocessor : public QObject, public VODSlotAdEventDelegate {
    Q_OBJECT
public:
    using CompletionHandler = std::function<void(const std::optional<QVariantMap>& configuration,
                                                 const std::shared_ptr<VODSlot>& slot,
                                                 const std::optional<platform::Error>& error)>;
    static inline const QString kPreprocessNotification = QStringLiteral("nativeAdPreProcess");
    static constexpr double kTimeoutSeconds = 5.0;

    explicit VODAdPreprocessor(const QString& adUnitID, QObject* parent = nullptr);
    ~VODAdPreprocessor() override;

    void preprocessNativeAdJSON(const QString& json, CompletionHandler completionHandler);
    void handlePreprocessorNotification(const QVariantMap& parameters);

    // The hidden slot; held by the ad made of its answer once there is one.
    std::shared_ptr<VODSlot> slot() const { return slot_; }
    QString nativeAdJSON() const { return nativeAdJSON_; }
    std::shared_ptr<VODTimer> timeoutTimer() const { return timeout_; }

    // VODSlotAdEventDelegate
    void slotFinishedLoadingAdContent(VODSlot& slot) override;
    void slotDidFailToLoadAdContentWithError(VODSlot& slot, const platform::Error& error) override;

private:
    // The stored completion: only its first call counts, and it reaches the
    // caller on a later turn of the main loop.
    void complete(const std::optional<QVariantMap>& configuration, const std::shared_ptr<VODSlot>& slot,
                  const std::optional<platform::Error>& error);
    void stopObserving();

    std::shared_ptr<VODSlot> slot_;
    CompletionHandler completionHandler_;
    bool completed_ = false;
    QString nativeAdJSON_;
    std::optional<QVariant> nativeAdValue_;
    std::shared_ptr<VODTimer> timeout_;
};
