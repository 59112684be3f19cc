#pragma once

// The app's interstitial-ad policy.
class InterstitialAdManager {
public:
    static InterstitialAdManager& sharedInstance();
    void setFirstLaunch(bool first) { firstLaunch_ = first; }
    bool isFirstLaunch() const { return firstLaunch_; }
    // Asked on every become-active; the app requests no ad from it.
    void showInterstitialAdIfRequired() {}

private:
    InterstitialAdManager() = default;
    bool firstLaunch_ = false;
};
