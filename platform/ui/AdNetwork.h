#pragma once
#include "platform/foundation/Error.h"
#include "platform/ui/View.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace platform {

class AdBannerView;
class AdInterstitialAd;
class ViewController;

// What the platform's ad network tells about a banner, on the main thread.
class AdBannerViewDelegate {
public:
    virtual ~AdBannerViewDelegate() = default;
    virtual void bannerViewDidLoadAd(AdBannerView* banner) = 0;
    virtual void bannerViewDidFailToReceiveAdWithError(AdBannerView* banner, const Error& error) = 0;
    // A touch starts the ad's action; true lets it run.
    virtual bool bannerViewActionShouldBegin(AdBannerView* banner, bool willLeaveApplication) = 0;
    virtual void bannerViewActionDidFinish(AdBannerView* banner) = 0;
};

// What the platform's ad network tells about a full-screen ad.
class AdInterstitialAdDelegate {
public:
    virtual ~AdInterstitialAdDelegate() = default;
    virtual void interstitialAdDidLoad(AdInterstitialAd* ad) = 0;
    virtual void interstitialAdDidFailWithError(AdInterstitialAd* ad, const Error& error) = 0;
    // The ad's content is gone; it cannot be shown any more.
    virtual void interstitialAdDidUnload(AdInterstitialAd* ad) = 0;
    virtual bool interstitialAdActionShouldBegin(AdInterstitialAd* ad, bool willLeaveApplication) = 0;
    virtual void interstitialAdActionDidFinish(AdInterstitialAd* ad) = 0;
};

// A banner of the platform's ad network. It loads ads by itself once made.
class AdBannerView : public View {
    Q_OBJECT
public:
    enum AdType { AdTypeBanner = 0, AdTypeMediumRectangle = 1 };
    static inline const QString ContentSizeIdentifierPortrait = QStringLiteral("ADBannerContentSizeIdentifierPortrait");
    static inline const QString ContentSizeIdentifierLandscape =
        QStringLiteral("ADBannerContentSizeIdentifierLandscape");

    using View::View;

    // Not owned; cleared by its owner before it goes.
    AdBannerViewDelegate* delegate() const { return delegate_; }
    void setDelegate(AdBannerViewDelegate* delegate) { delegate_ = delegate; }
    int adType() const { return adType_; }
    QStringList requiredContentSizeIdentifiers() const { return required_; }
    void setRequiredContentSizeIdentifiers(const QStringList& identifiers) { required_ = identifiers; }
    QString currentContentSizeIdentifier() const { return current_; }
    void setCurrentContentSizeIdentifier(const QString& identifier) { current_ = identifier; }

protected:
    void setAdType(int type) { adType_ = type; }

private:
    AdBannerViewDelegate* delegate_ = nullptr;
    int adType_ = AdTypeBanner;
    QStringList required_;
    QString current_;
};

// A full-screen ad of the platform's ad network. It loads by itself once
// made.
class AdInterstitialAd : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    AdInterstitialAdDelegate* delegate() const { return delegate_; }
    void setDelegate(AdInterstitialAdDelegate* delegate) { delegate_ = delegate; }
    virtual bool isLoaded() const = 0;
    virtual void presentFromViewController(ViewController* controller) = 0;

private:
    AdInterstitialAdDelegate* delegate_ = nullptr;
};

// The platform's own ad network: which of its classes exist, and making
// them. Each made object belongs to the caller.
class AdNetwork {
public:
    virtual ~AdNetwork() = default;

    static AdNetwork& shared();
    // Installs a network (not owned); nullptr restores the desktop's.
    static void setShared(AdNetwork* network);

    virtual bool hasBannerView() const = 0;
    // Banners can be made for a given ad type (medium rectangles too).
    virtual bool bannerViewHasAdTypes() const = 0;
    virtual bool hasInterstitialAd() const = 0;
    // Nothing where the class does not exist.
    virtual AdBannerView* createBannerView(int adType) = 0;
    virtual AdBannerView* createBannerViewWithFrame(const QRectF& frame) = 0;
    virtual AdInterstitialAd* createInterstitialAd() = 0;
};

// The desktop has no ad network of its own: none of its classes exists.
class DesktopAdNetwork final : public AdNetwork {
public:
    bool hasBannerView() const override { return false; }
    bool bannerViewHasAdTypes() const override { return false; }
    bool hasInterstitialAd() const override { return false; }
    AdBannerView* createBannerView(int) override { return nullptr; }
    AdBannerView* createBannerViewWithFrame(const QRectF&) override { return nullptr; }
    AdInterstitialAd* createInterstitialAd() override { return nullptr; }
};

// A scripted ad network for tests: the classes exist as the test says, and
// the made objects report what the test makes them report, at once.
class FakeAdNetwork final : public AdNetwork {
public:
    class Banner : public AdBannerView {
    public:
        Banner(const QRectF& frame, int adType) : AdBannerView(frame) { setAdType(adType); }
        void loadAd();
        void failAd(const Error& error);
        // Returns the delegate's answer.
        bool beginAction(bool willLeaveApplication);
        void finishAction();
    };
    class Interstitial : public AdInterstitialAd {
    public:
        bool isLoaded() const override { return loaded_; }
        void presentFromViewController(ViewController* controller) override;
        void load();
        void fail(const Error& error);
        void unload();
        bool beginAction(bool willLeaveApplication);
        QList<ViewController*> presentedFrom;

    private:
        bool loaded_ = false;
    };

    bool bannerClassPresent = true;
    bool bannerAdTypesPresent = true;
    bool interstitialClassPresent = true;

    bool hasBannerView() const override { return bannerClassPresent; }
    bool bannerViewHasAdTypes() const override { return bannerAdTypesPresent; }
    bool hasInterstitialAd() const override { return interstitialClassPresent; }
    AdBannerView* createBannerView(int adType) override;
    AdBannerView* createBannerViewWithFrame(const QRectF& frame) override;
    AdInterstitialAd* createInterstitialAd() override;

    // What was made, oldest first (null once deleted).
    QList<QPointer<Banner>> banners;
    QList<QPointer<Interstitial>> interstitials;
    Banner* lastBanner() const { return banners.isEmpty() ? nullptr : banners.last().data(); }
    Interstitial* lastInterstitial() const { return interstitials.isEmpty() ? nullptr : interstitials.last().data(); }
};

} // namespace platform
