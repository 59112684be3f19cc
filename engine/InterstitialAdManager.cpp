#include "InterstitialAdManager.h"

InterstitialAdManager& InterstitialAdManager::sharedInstance()
{
    static InterstitialAdManager m;
    return m;
}
