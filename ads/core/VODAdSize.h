#pragma once
#include <QSizeF>
#include <QString>

#include <cstdint>

// Banner sizes: a size in points and flags that say how it follows the screen.
struct VODAdSize {
    QSizeF size;
    quint32 flags = 0;
};

enum VODAdSizeFlag : quint32 {
    kVODAdSizeFlagCustom = 0x01,
    kVODAdSizeFlagFullWidth = 0x02,
    kVODAdSizeFlagSkinny = 0x04,
    kVODAdSizeFlagLandscape = 0x08,
    kVODAdSizeFlagAutoHeight = 0x10,
};

// Device idioms that decide the smart banner height.
enum class VODUserInterfaceIdiom { Unspecified = -1, Phone = 0, Pad = 1 };

extern const VODAdSize kVODAdSizeInvalid;
extern const VODAdSize kVODAdSizeBanner;
extern const VODAdSize kVODAdSizeLargeBanner;
extern const VODAdSize kVODAdSizeMediumRectangle;
extern const VODAdSize kVODAdSizeFullBanner;
extern const VODAdSize kVODAdSizeLeaderboard;
extern const VODAdSize kVODAdSizeSkyscraper;
extern const VODAdSize kVODAdSizeSmartBannerPortrait;
extern const VODAdSize kVODAdSizeSmartBannerLandscape;
extern const VODAdSize kVODAdSizeSmartBannerSkinnyPortrait;
extern const VODAdSize kVODAdSizeSmartBannerSkinnyLandscape;

VODAdSize VODAdSizeFromCGSize(const QSizeF& size);
bool VODAdSizeEqualToSize(const VODAdSize& a, const VODAdSize& b);
bool VODAdSizeIsFullWidth(const VODAdSize& size);
bool VODAdSizeIsAutoHeight(const VODAdSize& size);
bool VODAdSizeIsStandardFixed(const VODAdSize& size);
bool VODAdSizeIsStandard(const VODAdSize& size);
bool VODIsCustomAdSizeValid(double width, double height);
bool IsVODAdSizeValid(const VODAdSize& size);
QSizeF CGSizeFromVODAdSizeSmartBanner(const VODAdSize& size, VODUserInterfaceIdiom idiom, double screenWidth,
                                      double screenHeight);
QSizeF CGSizeFromVODAdSize(const VODAdSize& size);
QString NSStringFromVODAdSize(const VODAdSize& size);
QSizeF VODCGSizeFromString(const QString& string);

// "{w, h}" as the platform prints sizes, and its reverse ("{w,h}"; 0 by 0
// when it does not parse).
QString NSStringFromCGSize(const QSizeF& size);
QSizeF CGSizeFromString(const QString& string);

// Where sizes meet the device: the portrait screen bounds and the idiom.
// The device object answers these in the app; tests may pin them.
struct VODAdSizeScreen {
    VODUserInterfaceIdiom idiom = VODUserInterfaceIdiom::Phone;
    QSizeF standardizedScreenBounds;
};
VODAdSizeScreen VODAdSizeCurrentScreen();
// Pins the screen the size functions see (tests); nullptr returns to the device.
void VODAdSizeSetScreenOverride(const VODAdSizeScreen* screen);
