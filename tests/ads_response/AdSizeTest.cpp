/*
 * Table-driven tests for the ad size helpers: matching a plain size to a standard constant or else
 * a custom size, classifying sizes by their flags, resolving smart banners against a screen,
 * converting to a plain size, and naming and parsing sizes. ScreenPin installs a screen override
 * for the life of a scope and installs null when it goes, so the size calls that read the screen
 * see a known idiom and bounds. A test that depends on the screen must keep its pin alive until
 * its last size call.
 */
#include "ads/core/VODAdSize.h"

#include <gtest/gtest.h>

namespace {

// The override receives a pointer to the member screen, so a pin must stay where it is, neither
// copied nor moved, while it is installed.
struct ScreenPin {
    explicit ScreenPin(VODUserInterfaceIdiom idiom, QSizeF bounds) : screen{idiom, bounds}
    {
        VODAdSizeSetScreenOverride(&screen);
    }
    ~ScreenPin() { VODAdSizeSetScreenOverride(nullptr); }
    VODAdSizeScreen screen;
};

TEST(AdSize, FromCGSizeFindsStandardSizesElseCustom)
{
    struct Case {
        QSizeF in;
        VODAdSize expected;
    };
    // The six standard dimensions map to their constants, and -1 by -1 maps to the invalid
    // constant. Any other size becomes a custom size with flags 1, including 0 by 0 and a banner
    // one point wider.
    const Case cases[] = {
        {{320, 50}, kVODAdSizeBanner},
        {{320, 100}, kVODAdSizeLargeBanner},
        {{300, 250}, kVODAdSizeMediumRectangle},
        {{468, 60}, kVODAdSizeFullBanner},
        {{728, 90}, kVODAdSizeLeaderboard},
        {{120, 600}, kVODAdSizeSkyscraper},
        {{-1, -1}, kVODAdSizeInvalid},
        {{321, 50}, VODAdSize{{321, 50}, 1}},
        {{0, 0}, VODAdSize{{0, 0}, 1}},
    };
    for (const Case& c : cases) {
        const VODAdSize s = VODAdSizeFromCGSize(c.in);
        // Comparison goes through VODAdSizeEqualToSize, and the printed name identifies which case
        // failed.
        EXPECT_TRUE(VODAdSizeEqualToSize(s, c.expected)) << NSStringFromVODAdSize(s).toStdString();
    }
}

TEST(AdSize, ClassificationTable)
{
    // Pinned to a 320 by 568 phone screen. The custom cases of 568 and 569 wide sit on either side
    // of this screen's longer side.
    ScreenPin pin(VODUserInterfaceIdiom::Phone, {320, 568});
    struct Case {
        VODAdSize size;
        bool standardFixed, standard, valid, fullWidth, autoHeight;
    };
    // Flags decide as much as dimensions do. Custom 320 by 50 is valid but not standard. Custom
    // -300 by -200 still counts as valid. Flag 0x02 alone is full width but invalid. Flag 0 is
    // invalid whatever the dimensions.
    const Case cases[] = {
        {kVODAdSizeBanner, true, true, true, false, false},
        {kVODAdSizeSkyscraper, true, true, true, false, false},
        {kVODAdSizeInvalid, false, false, false, false, false},
        {kVODAdSizeSmartBannerPortrait, false, true, true, true, true},
        {kVODAdSizeSmartBannerLandscape, false, true, true, true, true},
        {kVODAdSizeSmartBannerSkinnyPortrait, false, true, true, true, true},
        {kVODAdSizeSmartBannerSkinnyLandscape, false, true, true, true, true},
        // Banner dimensions with the custom flag: not the standard constant.
        {VODAdSize{{320, 50}, 1}, false, false, true, false, false},
        {VODAdSize{{568, 568}, 1}, false, false, true, false, false},
        {VODAdSize{{569, 50}, 1}, false, false, false, false, false},
        {VODAdSize{{-300, -200}, 1}, false, false, true, false, false},
        {VODAdSize{{0, 0}, 0x02}, false, false, false, true, false},
        {VODAdSize{{10, 10}, 0}, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        const std::string name = NSStringFromVODAdSize(c.size).toStdString();
        EXPECT_EQ(VODAdSizeIsStandardFixed(c.size), c.standardFixed) << name;
        EXPECT_EQ(VODAdSizeIsStandard(c.size), c.standard) << name;
        EXPECT_EQ(IsVODAdSizeValid(c.size), c.valid) << name;
        EXPECT_EQ(VODAdSizeIsFullWidth(c.size), c.fullWidth) << name;
        EXPECT_EQ(VODAdSizeIsAutoHeight(c.size), c.autoHeight) << name;
    }
}

TEST(AdSize, SmartBannerSizesByIdiom)
{
    struct Case {
        VODAdSize size;
        VODUserInterfaceIdiom idiom;
        QSizeF screen;
        QSizeF expected;
    };
    const auto phone = VODUserInterfaceIdiom::Phone;
    const auto pad = VODUserInterfaceIdiom::Pad;
    // Portrait takes the screen's shorter side as its width and landscape the longer one. On a
    // phone, 320 by 568 gives 320 by 50 in portrait and 568 by 32 in landscape. On a pad, the
    // heights are 90, or 66 for the skinny forms. An unspecified idiom or a non-smart size gives 0
    // by 0.
    const Case cases[] = {
        {kVODAdSizeSmartBannerPortrait, phone, {320, 568}, {320, 50}},
        {kVODAdSizeSmartBannerLandscape, phone, {320, 568}, {568, 32}},
        {kVODAdSizeSmartBannerSkinnyPortrait, phone, {320, 480}, {320, 50}},
        {kVODAdSizeSmartBannerPortrait, pad, {768, 1024}, {768, 90}},
        {kVODAdSizeSmartBannerSkinnyPortrait, pad, {768, 1024}, {768, 66}},
        {kVODAdSizeSmartBannerSkinnyLandscape, pad, {768, 1024}, {1024, 66}},
        {kVODAdSizeSmartBannerLandscape, pad, {768, 1024}, {1024, 90}},
        {kVODAdSizeSmartBannerPortrait, VODUserInterfaceIdiom::Unspecified, {320, 480}, {0, 0}},
        {kVODAdSizeBanner, phone, {320, 480}, {0, 0}},
    };
    for (const Case& c : cases) {
        // The explicit form takes the idiom and screen as arguments. Each case is then rerun
        // through the screen-reading form under a pin, but only for full-width sizes, so the
        // banner case is skipped there.
        EXPECT_EQ(CGSizeFromVODAdSizeSmartBanner(c.size, c.idiom, c.screen.width(), c.screen.height()), c.expected)
            << NSStringFromVODAdSize(c.size).toStdString();
        // The pin is created after the explicit call and is released at the end of each iteration,
        // so the next case installs its own screen.
        ScreenPin pin(c.idiom, c.screen);
        if (VODAdSizeIsFullWidth(c.size)) {
            EXPECT_EQ(CGSizeFromVODAdSize(c.size), c.expected);
        }
    }
}

TEST(AdSize, ConversionToCGSize)
{
    ScreenPin pin(VODUserInterfaceIdiom::Phone, {320, 568});
    EXPECT_EQ(CGSizeFromVODAdSize(kVODAdSizeMediumRectangle), QSizeF(300, 250));
    EXPECT_EQ(CGSizeFromVODAdSize(VODAdSize{{200, 75}, 1}), QSizeF(200, 75));
    // Full width and custom, no auto height: smart width, own height.
    EXPECT_EQ(CGSizeFromVODAdSize(VODAdSize{{10, 75}, 0x03}), QSizeF(320, 75));
    // Adding 0x08 to full width and custom makes the width the longer side, 568, where 0x03 gives
    // the shorter side, 320. The height of 75 is kept in both cases.
    EXPECT_EQ(CGSizeFromVODAdSize(VODAdSize{{10, 75}, 0x0b}), QSizeF(568, 75));
    // Full width without custom or auto height has no size.
    EXPECT_EQ(CGSizeFromVODAdSize(VODAdSize{{10, 75}, 0x02}), QSizeF(0, 0));
    // The invalid constant converts to 0 by 0, as full width without custom does.
    EXPECT_EQ(CGSizeFromVODAdSize(kVODAdSizeInvalid), QSizeF(0, 0));
}

TEST(AdSize, NamesAndStrings)
{
    EXPECT_EQ(NSStringFromVODAdSize(kVODAdSizeBanner), "kVODAdSizeBanner");
    EXPECT_EQ(NSStringFromVODAdSize(kVODAdSizeSmartBannerSkinnyLandscape), "kVODAdSizeSmartBannerSkinnyLandscape");
    EXPECT_EQ(NSStringFromVODAdSize(kVODAdSizeInvalid), "kVODAdSizeInvalid");
    // A full-width size prints only its height, with six decimals. A custom size prints its
    // dimensions in shortest form. Unrecognised flags fall back to a generic form with the flags
    // printed as hex digits, so 0x20 appears as 20.
    EXPECT_EQ(NSStringFromVODAdSize(VODAdSize{{0, 40}, 0x02}), "Full width VODAdSize with height: 40.000000");
    EXPECT_EQ(NSStringFromVODAdSize(VODAdSize{{321, 50.5}, 1}), "Custom VODAdSize: {321, 50.5}");
    EXPECT_EQ(NSStringFromVODAdSize(VODAdSize{{1, 2}, 0x20}), "VODAdSize: {1, 2}, 20");

    // Parsing expects width, an x, then height, and accepts decimals. Text without that shape,
    // empty text included, gives 0 by 0.
    EXPECT_EQ(VODCGSizeFromString("320x50"), QSizeF(320, 50));
    EXPECT_EQ(VODCGSizeFromString("728x90"), QSizeF(728, 90));
    EXPECT_EQ(VODCGSizeFromString("12.5x7"), QSizeF(12.5, 7));
    EXPECT_EQ(VODCGSizeFromString("wide"), QSizeF(0, 0));
    EXPECT_EQ(VODCGSizeFromString(""), QSizeF(0, 0));
}

} // namespace
