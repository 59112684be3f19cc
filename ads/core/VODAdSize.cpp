/*
 * Defines the standard banner sizes and the rules that classify, validate, resolve and name
 * VODAdSize values. A size is one of six fixed point sizes, a full-width smart banner described
 * only by flags with 0 by 0 dimensions, or a custom size marked by the custom flag. Validation and
 * smart banner resolution read the screen through VODAdSizeCurrentScreen, which returns a pinned
 * VODAdSizeScreen when one is set and otherwise asks VODDevice. Conversions to and from the "{w,
 * h}" text form complete the set.
 */
#include "ads/core/VODAdSize.h"

#include "ads/core/VODDevice.h"

#include <QRegularExpression>

#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

namespace {
constexpr VODAdSize makeSize(double w, double h, quint32 flags) { return VODAdSize{QSizeF(w, h), flags}; }

// The six fixed sizes, in the order that VODAdSizeFromCGSize and VODAdSizeIsStandardFixed search
// them.
const VODAdSize* const kStandardFixed[] = {&kVODAdSizeBanner,      &kVODAdSizeLargeBanner, &kVODAdSizeMediumRectangle,
                                           &kVODAdSizeFullBanner,  &kVODAdSizeLeaderboard, &kVODAdSizeSkyscraper};

// The comparison is exact floating point, so 320.0001 by 50 does not match the banner.
bool sameDimensions(const QSizeF& a, const QSizeF& b) { return a.width() == b.width() && a.height() == b.height(); }

// The pin is atomic so a test thread can set or clear it while other threads read it; the object
// it points to must outlive the pin.
std::atomic<const VODAdSizeScreen*> g_screenOverride{nullptr};
} // namespace

// -1 by -1 with no flags marks an invalid size.
const VODAdSize kVODAdSizeInvalid = makeSize(-1, -1, 0);
const VODAdSize kVODAdSizeBanner = makeSize(320, 50, 0);
const VODAdSize kVODAdSizeLargeBanner = makeSize(320, 100, 0);
const VODAdSize kVODAdSizeMediumRectangle = makeSize(300, 250, 0);
const VODAdSize kVODAdSizeFullBanner = makeSize(468, 60, 0);
const VODAdSize kVODAdSizeLeaderboard = makeSize(728, 90, 0);
const VODAdSize kVODAdSizeSkyscraper = makeSize(120, 600, 0);
// Smart banners have no dimensions and are defined by their flags: full width (0x02) plus auto
// height (0x10), with 0x08 adding landscape and 0x04 adding skinny. For example, 0x1a is full
// width, landscape and auto height.
const VODAdSize kVODAdSizeSmartBannerPortrait = makeSize(0, 0, 0x12);
const VODAdSize kVODAdSizeSmartBannerLandscape = makeSize(0, 0, 0x1a);
const VODAdSize kVODAdSizeSmartBannerSkinnyPortrait = makeSize(0, 0, 0x16);
const VODAdSize kVODAdSizeSmartBannerSkinnyLandscape = makeSize(0, 0, 0x1e);

VODAdSize VODAdSizeFromCGSize(const QSizeF& size)
{
    // A -1 by -1 input maps back to the invalid constant instead of becoming a custom size.
    if (sameDimensions(size, kVODAdSizeInvalid.size))
        return kVODAdSizeInvalid;
    for (const VODAdSize* s : kStandardFixed) {
        if (sameDimensions(size, s->size))
            return *s;
    }
    // Any other size, including 0 by 0, becomes a custom size that keeps the given dimensions.
    return VODAdSize{size, kVODAdSizeFlagCustom};
}

bool VODAdSizeEqualToSize(const VODAdSize& a, const VODAdSize& b)
{
    // Both dimensions and every flag bit must match, so a custom 320 by 50 is not equal to
    // kVODAdSizeBanner, whose flags are 0.
    return sameDimensions(a.size, b.size) && a.flags == b.flags;
}

bool VODAdSizeIsFullWidth(const VODAdSize& size) { return size.flags & kVODAdSizeFlagFullWidth; }

bool VODAdSizeIsAutoHeight(const VODAdSize& size) { return size.flags & kVODAdSizeFlagAutoHeight; }

bool VODAdSizeIsStandardFixed(const VODAdSize& size)
{
    for (const VODAdSize* s : kStandardFixed) {
        if (VODAdSizeEqualToSize(size, *s))
            return true;
    }
    return false;
}

bool VODAdSizeIsStandard(const VODAdSize& size)
{
    if (VODAdSizeIsStandardFixed(size))
        return true;
    // After the fixed sizes, only a 0 by 0 size whose flags exactly equal one of the four smart
    // banner sets counts as standard.
    if (size.size.width() != 0 || size.size.height() != 0)
        return false;
    switch (size.flags) {
    case 0x12:
    case 0x1a:
    case 0x16:
    case 0x1e:
        return true;
    default:
        return false;
    }
}

bool VODIsCustomAdSizeValid(double width, double height)
{
    // A custom size passes when neither absolute dimension exceeds the longer screen side. On a
    // 375 by 812 screen, 800 by 50 passes and 900 by 50 fails.
    const QSizeF bounds = VODAdSizeCurrentScreen().standardizedScreenBounds;
    const double longest = std::max(bounds.width(), bounds.height());
    return std::fabs(width) <= longest && std::fabs(height) <= longest;
}

bool IsVODAdSizeValid(const VODAdSize& size)
{
    // Custom sizes are checked against the screen; every other size must be one of the standard
    // sizes.
    if ((size.flags & kVODAdSizeFlagCustom) && VODIsCustomAdSizeValid(size.size.width(), size.size.height()))
        return true;
    return VODAdSizeIsStandard(size);
}

QSizeF CGSizeFromVODAdSizeSmartBanner(const VODAdSize& size, VODUserInterfaceIdiom idiom, double screenWidth,
                                      double screenHeight)
{
    if (!VODAdSizeIsFullWidth(size))
        return QSizeF(0, 0);
    // The bounds are portrait, so in landscape the screen height serves as the banner width.
    const bool landscape = size.flags & kVODAdSizeFlagLandscape;
    const double width = landscape ? screenHeight : screenWidth;
    // Phones get a height of 50 in portrait and 32 in landscape; pads get 90, or 66 when skinny.
    // On a 375 by 812 phone, the landscape smart banner resolves to 812 by 32. Any other idiom
    // gives 0 by 0.
    switch (idiom) {
    case VODUserInterfaceIdiom::Phone:
        return QSizeF(width, landscape ? 32 : 50);
    case VODUserInterfaceIdiom::Pad:
        return QSizeF(width, (size.flags & kVODAdSizeFlagSkinny) ? 66 : 90);
    default:
        return QSizeF(0, 0);
    }
}

QSizeF CGSizeFromVODAdSize(const VODAdSize& size)
{
    // Resolution order is fixed size, then full width, then custom. A size that matches none of
    // them resolves to 0 by 0.
    if (VODAdSizeIsStandardFixed(size))
        return size.size;
    if (VODAdSizeIsFullWidth(size)) {
        const VODAdSizeScreen screen = VODAdSizeCurrentScreen();
        const QSizeF smart = CGSizeFromVODAdSizeSmartBanner(size, screen.idiom, screen.standardizedScreenBounds.width(),
                                                            screen.standardizedScreenBounds.height());
        // Auto height takes the idiom-derived height. A full-width custom size takes only the
        // screen width and keeps its own height. A full-width size with neither flag resolves to 0
        // by 0.
        if (VODAdSizeIsAutoHeight(size))
            return smart;
        if (size.flags & kVODAdSizeFlagCustom)
            return QSizeF(smart.width(), size.size.height());
        return QSizeF(0, 0);
    }
    if (size.flags & kVODAdSizeFlagCustom)
        return size.size;
    return QSizeF(0, 0);
}

QString NSStringFromCGSize(const QSizeF& size)
{
    // QString::number prints 320.0 as "320", so the banner gives "{320, 50}".
    return QStringLiteral("{%1, %2}").arg(QString::number(size.width()), QString::number(size.height()));
}

QSizeF CGSizeFromString(const QString& string)
{
    // The pattern is anchored only at the start, so text after the closing brace is ignored. Each
    // number needs at least one digit after an optional point, so "{5., 2}" does not match and
    // gives 0 by 0.
    static const QRegularExpression re(
        QStringLiteral("^\\s*\\{\\s*([-+]?[0-9]*\\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\\s*,\\s*([-+]?[0-9]*\\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\\s*\\}"));
    const QRegularExpressionMatch m = re.match(string);
    if (!m.hasMatch())
        return QSizeF(0, 0);
    return QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble());
}

QString NSStringFromVODAdSize(const VODAdSize& size)
{
    // The table is built on the first call. The lookup uses full equality, so flags must match as
    // well as dimensions.
    static const std::vector<std::pair<const VODAdSize*, QString>> names = {
        {&kVODAdSizeBanner, QStringLiteral("kVODAdSizeBanner")},
        {&kVODAdSizeLargeBanner, QStringLiteral("kVODAdSizeLargeBanner")},
        {&kVODAdSizeMediumRectangle, QStringLiteral("kVODAdSizeMediumRectangle")},
        {&kVODAdSizeFullBanner, QStringLiteral("kVODAdSizeFullBanner")},
        {&kVODAdSizeLeaderboard, QStringLiteral("kVODAdSizeLeaderboard")},
        {&kVODAdSizeSkyscraper, QStringLiteral("kVODAdSizeSkyscraper")},
        {&kVODAdSizeSmartBannerSkinnyPortrait, QStringLiteral("kVODAdSizeSmartBannerSkinnyPortrait")},
        {&kVODAdSizeSmartBannerSkinnyLandscape, QStringLiteral("kVODAdSizeSmartBannerSkinnyLandscape")},
        {&kVODAdSizeSmartBannerPortrait, QStringLiteral("kVODAdSizeSmartBannerPortrait")},
        {&kVODAdSizeSmartBannerLandscape, QStringLiteral("kVODAdSizeSmartBannerLandscape")},
        {&kVODAdSizeInvalid, QStringLiteral("kVODAdSizeInvalid")},
    };
    for (const auto& [s, name] : names) {
        if (VODAdSizeEqualToSize(size, *s))
            return name;
    }
    if (VODAdSizeIsFullWidth(size))
        return QString::asprintf("Full width VODAdSize with height: %f", size.size.height());
    if (size.flags & kVODAdSizeFlagCustom)
        return QStringLiteral("Custom VODAdSize: %1").arg(NSStringFromCGSize(size.size));
    // A size with neither flag falls through to its dimensions plus its flags in hexadecimal.
    return QStringLiteral("VODAdSize: %1, %2").arg(NSStringFromCGSize(size.size), QString::number(size.flags, 16));
}

QSizeF VODCGSizeFromString(const QString& string)
{
    QString text = string;
    // Every lowercase 'x' becomes a comma and braces are added, so "320x50" is parsed as
    // "{320,50}" and gives 320 by 50.
    text.replace(QLatin1Char('x'), QLatin1Char(','));
    return CGSizeFromString(QStringLiteral("{%1}").arg(text));
}

void VODAdSizeSetScreenOverride(const VODAdSizeScreen* screen) { g_screenOverride.store(screen); }

VODAdSizeScreen VODAdSizeCurrentScreen()
{
    if (const VODAdSizeScreen* pinned = g_screenOverride.load())
        return *pinned;
    VODAdSizeScreen screen;
    // Any device that is not a phone is reported as a pad, so Unspecified is never produced here.
    screen.idiom = VODDevice::userInterfaceIdiomIsPhone() ? VODUserInterfaceIdiom::Phone : VODUserInterfaceIdiom::Pad;
    screen.standardizedScreenBounds = VODDevice::standardizedScreenBounds().size();
    return screen;
}
