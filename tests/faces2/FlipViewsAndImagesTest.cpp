/*
 * Checks the flip-clock drawing pieces and the CS_Extensions image helpers. The digit view picks
 * its sprite sheet from a static orientation value that every view shares, and cuts one tenth of
 * the sheet for each digit. The label draws its text only in its lower half, with a gradient. The
 * helpers compute aspect rects and scale, rotate and crop images. Each image is built in memory by
 * halves(), so a pixel's colour shows which side of the source it came from. ScreenScale and the
 * first test's last line put the shared static state back for later tests.
 */
#include "Classes/FlipDigitView.h"
#include "Classes/FlipLabel.h"
#include "Classes/UIImage+CS_Extensions.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

namespace {

// An image of the given size in points: red left half, blue right half.
platform::Image halves(int w, int h, double scale = 1.0)
{
    // The bitmap is in pixels while w and h are points. At scale 2.0, a 50 x 20 image becomes 100
    // x 40 pixels, and the returned Image keeps the scale so it can map back.
    QImage img(int(w * scale), int(h * scale), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::blue);
    QPainter p(&img);
    // Red covers x from 0 to width/2, and the earlier blue fill leaves the right half blue. The
    // width is halved as a double, so an odd width is not rounded here.
    p.fillRect(QRectF(0, 0, img.width() / 2.0, img.height()), Qt::red);
    p.end();
    return platform::Image(img, scale);
}

// Scoped guard for the process-wide screen scale. The destructor puts 0 back, so a scale of 2 does
// not carry into later tests.
struct ScreenScale {
    explicit ScreenScale(double s) { platform::Image::setScreenScale(s); }
    ~ScreenScale() { platform::Image::setScreenScale(0); }
};

} // namespace

TEST(FlipDigitView, SpriteFollowsTheSharedOrientationAndCutsOneTenth)
{
    // With 0, 3 and 4 the test expects the landscape sheet, and with 1 and 2 the portrait one.
    FlipDigitView::setLastReportedInterfaceOrientation(0);
    EXPECT_EQ(FlipDigitView::spriteName(), QStringLiteral("FlipDigits-Landscape.png"));
    for (int o : {1, 2, 3, 4}) {
        FlipDigitView::setLastReportedInterfaceOrientation(o);
        EXPECT_EQ(FlipDigitView::spriteName(), o <= 2 ? QStringLiteral("FlipDigits-Portrait.png") : QStringLiteral("FlipDigits-Landscape.png"));
    }

    // From here the test expects loaded images at scale 2, so the sprite's size() in points is
    // half its bitmap's pixel width.
    const ScreenScale twice(2.0);
    FlipDigitView::setLastReportedInterfaceOrientation(1);
    FlipDigitView v(QRectF(0, 0, 70, 100));
    v.setDigit(7);
    const platform::Image sprite = platform::Image::imageNamed(FlipDigitView::spriteName());
    ASSERT_FALSE(sprite.isNull());
    ASSERT_EQ(sprite.scale(), 2.0);
    // The ten digits sit side by side. For example, a sprite 350 points wide gives cell = 35, and
    // digit 7 starts at x = 245.
    const double cell = sprite.size().width() / 10.0;
    EXPECT_EQ(v.currentCellRect(), QRectF(7 * cell, 0, cell, sprite.size().height()));
    const platform::Image cut = v.currentCell();
    // currentCellRect is in points, but the cut is made on the bitmap, so the widths compared here
    // are pixel counts.
    EXPECT_EQ(cut.image().width(), sprite.image().width() / 10); // pixels, not points
    EXPECT_EQ(cut.image().height(), sprite.image().height());
    EXPECT_EQ(cut.image(), sprite.image().copy(7 * sprite.image().width() / 10, 0, sprite.image().width() / 10, sprite.image().height()));

    // Drawn upright and stretched to the view.
    QImage drawn(140, 200, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    // A ratio of 2 makes the 140 x 200 pixel image a 70 x 100 point surface, matching the view's
    // bounds.
    drawn.setDevicePixelRatio(2.0);
    QPainter p(&drawn);
    v.drawRect(p, v.bounds());
    p.end();
    EXPECT_EQ(drawn.pixel(70, 40), cut.image().pixel(70, 40));
    FlipDigitView::setLastReportedInterfaceOrientation(0);
}

TEST(FlipLabel, TextIsAGradientClipInTheLowerHalfOnly)
{
    FlipLabel label(QRectF(0, 0, 60, 30));
    EXPECT_EQ(label.fontSize(), 20);
    label.setText(QStringLiteral("12"));
    QImage img(60, 30, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    label.drawRect(p, label.bounds());
    p.end();
    int upper = 0, lower = 0;
    int brightestBottom = 0, brightestMiddle = 0;
    // Counts every visible pixel above and below row 15, and keeps the brightest grey on rows 24
    // and 16 to compare the gradient near the bottom with the middle.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x) {
            const QRgb c = img.pixel(x, y);
            if (qAlpha(c) == 0)
                continue;
            (y < 15 ? upper : lower)++;
            if (y == 24)
                brightestBottom = std::max(brightestBottom, qGray(c));
            if (y == 16)
                brightestMiddle = std::max(brightestMiddle, qGray(c));
        }
    EXPECT_EQ(upper, 0);
    EXPECT_GT(lower, 20);
    // Nothing below the baseline, 5 points above the bottom.
    for (int x = 0; x < 60; ++x)
        EXPECT_EQ(qAlpha(img.pixel(x, 27)), 0);
    // The text brightens toward the bottom, so row 24 must be brighter than row 16.
    EXPECT_GT(brightestBottom, brightestMiddle);
}

TEST(ImageHelpers, AngleConversions)
{
    // EXPECT_FLOAT_EQ allows a few units in the last place, so a float value of pi is close enough
    // both ways.
    EXPECT_FLOAT_EQ(DegreesToRadians(180), 3.14159265f);
    EXPECT_FLOAT_EQ(RadiansToDegrees(3.14159265f / 2), 90.0f);
}

TEST(ImageHelpers, ProportionalScalingRects)
{
    using CS_Extensions::aspectFillRect, CS_Extensions::aspectFitRect;
    // Fill scales 200x100 into 100x100 by max(0.5, 1) = 1, keeping 200x100 centred at x = -50. Fit
    // uses min = 0.5, giving 100x50 centred at y = 25.
    EXPECT_EQ(aspectFillRect(QSizeF(200, 100), QSizeF(100, 100)), QRectF(-50, 0, 200, 100));
    EXPECT_EQ(aspectFitRect(QSizeF(200, 100), QSizeF(100, 100)), QRectF(0, 25, 100, 50));
    EXPECT_EQ(aspectFillRect(QSizeF(100, 200), QSizeF(100, 100)), QRectF(0, -50, 100, 200));
    EXPECT_EQ(aspectFitRect(QSizeF(100, 200), QSizeF(100, 100)), QRectF(25, 0, 50, 100));
    // For equal sizes, both rects are the whole target.
    EXPECT_EQ(aspectFillRect(QSizeF(64, 32), QSizeF(64, 32)), QRectF(0, 0, 64, 32));
    EXPECT_EQ(aspectFitRect(QSizeF(64, 32), QSizeF(64, 32)), QRectF(0, 0, 64, 32));
}

TEST(ImageHelpers, ScalingDrawsIntoTheTargetOrFailsForAnEmptyOne)
{
    const platform::Image src = halves(200, 100);
    const platform::Image fit = CS_Extensions::imageByScalingProportionallyToSize(src, QSizeF(100, 100));
    ASSERT_FALSE(fit.isNull());
    // The output takes the target's size. The fitted 100x50 band leaves rows 0 to 24 transparent,
    // which pixel (50, 10) checks.
    EXPECT_EQ(fit.image().size(), QSize(100, 100));
    EXPECT_EQ(fit.scale(), 1.0);
    EXPECT_EQ(qAlpha(fit.image().pixel(50, 10)), 0);          // above the fitted band
    EXPECT_EQ(QColor(fit.image().pixel(10, 50)), QColor(Qt::red));
    const platform::Image fill = CS_Extensions::imageByScalingProportionallyToMinimumSize(src, QSizeF(100, 100));
    // Fill keeps source columns 50 to 149. So x = 25 comes from source column 75 (red) and x = 75
    // from column 125 (blue).
    EXPECT_EQ(QColor(fill.image().pixel(25, 50)), QColor(Qt::red)); // the middle 100 of 200
    EXPECT_EQ(QColor(fill.image().pixel(75, 50)), QColor(Qt::blue));
    const platform::Image same = CS_Extensions::imageByScalingToSize(src, QSizeF(200, 100));
    EXPECT_EQ(same.image(), src.image());

    // Captures console output so the message logged for a zero-width target can be checked.
    testsupport::ConsoleCapture console;
    EXPECT_TRUE(CS_Extensions::imageByScalingToSize(src, QSizeF(0, 10)).isNull());
    EXPECT_TRUE(console.contains(QStringLiteral("could not scale image")));
}

TEST(ImageHelpers, RotationTurnsAboutTheCentreIntoItsBoundingBox)
{
    const platform::Image src = halves(100, 50);
    const platform::Image quarter = CS_Extensions::imageRotatedByDegrees(src, 90);
    // A quarter turn swaps 100x50 into 50x100.
    EXPECT_EQ(quarter.image().size(), QSize(50, 100));
    // Positive angles turn clockwise on screen: the left half ends on top.
    EXPECT_EQ(QColor(quarter.image().pixel(25, 20)), QColor(Qt::red));
    EXPECT_EQ(QColor(quarter.image().pixel(25, 80)), QColor(Qt::blue));
    const platform::Image eighth = CS_Extensions::imageRotatedByDegrees(src, 45);
    // At 45 degrees each side of the bounding box is (100 + 50) * cos 45°, about 106.
    EXPECT_NEAR(eighth.image().width(), 106, 1);
    EXPECT_NEAR(eighth.image().height(), 106, 1);
    // The same angle given in radians must give identical pixels.
    EXPECT_EQ(CS_Extensions::imageRotatedByRadians(src, float(M_PI / 2)).image(), quarter.image());
    const platform::Image none = CS_Extensions::imageRotatedByDegrees(src, 0);
    EXPECT_EQ(none.image(), src.image());
}

TEST(ImageHelpers, CropTakesBitmapPixelsAtScaleOne)
{
    const platform::Image src = halves(50, 20, 2.0); // 100 x 40 pixels
    // The rect is read in bitmap pixels, not points. Columns 40 to 60 of the 100-pixel bitmap
    // straddle the red/blue edge at 50, and the result has scale 1.
    const platform::Image cut = CS_Extensions::imageAtRect(src, QRectF(40, 0, 20, 10));
    EXPECT_EQ(cut.scale(), 1.0);
    EXPECT_EQ(cut.image().size(), QSize(20, 10));
    EXPECT_EQ(QColor(cut.image().pixel(5, 5)), QColor(Qt::red));
    EXPECT_EQ(QColor(cut.image().pixel(15, 5)), QColor(Qt::blue));
    // The rect runs to 90 + 20 = 110, past the 100-pixel edge, so the result is null.
    EXPECT_TRUE(CS_Extensions::imageAtRect(src, QRectF(90, 0, 20, 10)).isNull());
}
