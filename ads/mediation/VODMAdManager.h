#pragma once
#include "ads/core/NSTimer+VODWeakTargetAdditions.h"

#include "platform/foundation/Error.h"

#include <QList>
#include <QObject>

#include <atomic>
#include <memory>

class QWidget;
class VODAdType;
class VODMAdNetworkConfig;
class VODMAdNetworkConnectorImpl;
class VODMConfig;
class VODMDelegate;

namespace platform {
class ViewController;
}

// Adapter exit codes, per network tried.
enum VODMAdapterExitCode {
    kVODMAdapterExitCodeSuccess = 0,
    kVODMAdapterExitCodeNoFill = 1,
    kVODMAdapterExitCodeError = 2,
    kVODMAdapterExitCodeTimeout = 3,
    kVODMAdapterExitCodeNoAdapter = 4,
};

// The waterfall of one mediation response: asks the configured networks in
// turn, each through a fresh connector, each within the configuration's
// time-out, until one delivers or none is left. Records an exit code and a
// duration per network through its delegate, pings no-fill when nothing
// came, and keeps the connector of the network whose ad is shown.
//
// Only the connector being asked moves the waterfall on; the shown
// network's connector may deliver again (a banner's own refresh) or report
// that its refresh failed, without touching the attempt in progress. A new
// waterfall, or a cancel, ends the attempt in progress for good. Main thread.
class VODMAdManager : public QObject {
    Q_OBJECT
public:
    explicit VODMAdManager(QObject* parent = nullptr);
    ~VODMAdManager() override;

    void mediateForAdType(const std::shared_ptr<VODAdType>& adType, const std::shared_ptr<VODMConfig>& config);
    // Ends the attempt in progress and lets go of its network; the shown
    // network stays (its ad is on screen) but reports nothing more.
    void cancel();
    // Stops the time-out and every call scheduled for later.
    void cancelPendingActions();
    // True when the shown network's adapter took the new size.
    bool changeAdTypeTo(const std::shared_ptr<VODAdType>& adType);
    void presentInterstitialFromRootViewController(platform::ViewController* rootViewController);

    // From the connectors. The first two answer whether the answer was heard.
    bool adRequestReturnsFromConnectorWithView(VODMAdNetworkConnectorImpl* connector, QWidget* view);
    bool adRequestReturnsFromConnectorWithInterstitial(VODMAdNetworkConnectorImpl* connector, QObject* interstitial);
    void adRequestFailedFromConnector(VODMAdNetworkConnectorImpl* connector, const platform::Error& error);

    VODMDelegate* delegate() const { return delegate_; }
    void setDelegate(VODMDelegate* delegate);
    std::shared_ptr<VODMConfig> config() const { return config_; }
    std::shared_ptr<VODAdType> adType() const { return adType_; }
    bool requestInProgress() const { return requestInProgress_; }
    const QList<std::shared_ptr<VODMAdNetworkConfig>>& adNetworkConfigQueue() const { return adNetworkConfigQueue_; }
    std::shared_ptr<VODMAdNetworkConnectorImpl> requestingConnector() const { return requestingConnector_; }
    std::shared_ptr<VODMAdNetworkConnectorImpl> receivedConnector() const { return receivedConnector_; }
    std::shared_ptr<VODTimer> adNetworkTimeoutTimer() const { return adNetworkTimeoutTimer_; }

    void makeAdRequest();
    void requestNextAdNetwork() { makeAdRequest(); }

private:
    std::shared_ptr<VODMAdNetworkConfig> dequeueAdNetworkConfig();
    void adNetworkTimeoutHandler(const std::weak_ptr<VODMAdNetworkConnectorImpl>& timedOut);
    // Whether an answer of the connector is heard; an answer of the
    // connector being asked ends its attempt.
    bool shouldProcessResponseFromConnector(VODMAdNetworkConnectorImpl* connector);
    void resetRequestingState();
    void updateAdapterTimingsForError(const platform::Error& error);
    void reportNoFill();
    void notifyDelegateOfFailureToReceiveWithError(const platform::Error& error);
    // Ends the attempt in progress: no time-out, no network being asked,
    // nothing left in the queue.
    void abandonRequestingAttempt();
    // Stops the connector's adapter and cuts it off from the waterfall; it
    // goes on a later turn of the main loop.
    void detachConnector(std::shared_ptr<VODMAdNetworkConnectorImpl> connector);
    void invalidateTimeout();

    QList<std::shared_ptr<VODMAdNetworkConfig>> adNetworkConfigQueue_;
    bool requestInProgress_ = false;
    VODMDelegate* delegate_ = nullptr;
    std::shared_ptr<VODMConfig> config_;
    std::shared_ptr<VODAdType> adType_;
    std::shared_ptr<VODMAdNetworkConnectorImpl> requestingConnector_;
    std::shared_ptr<VODMAdNetworkConnectorImpl> receivedConnector_;
    std::shared_ptr<VODTimer> adNetworkTimeoutTimer_;
    // Calls scheduled for later run only while this is unchanged.
    std::atomic<quint64> generation_{0};
};
