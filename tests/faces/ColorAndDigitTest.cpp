/*
 * Checks the colour helpers, the LCD digit cell and the glow label against fixed inputs. The
 * colour tests feed grey, RGB, pattern and out-of-range colours through the component, hex, text
 * and name conversions, and catch failed checks in a list through a handler that is set before the
 * pattern calls and cleared after them. The digit tests build a temporary folder holding a 13-cell
 * strip at scale 2, point the config and the image scale at it, and undo all of that on the way
 * out. The label tests read its outline and blur, paint it over black and count its renderings.
 */
#include "Classes/GlowLabel.h"
#include "Classes/LCDDigitView.h"
#include "Classes/UIColor+UIColor_Expanded.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include "platform/foundation/Config.h"
#include "platform/ui/Font.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

using platform::Color;
namespace CE = UIColor_Expanded;

namespace {
// Messages from the colour helpers' assertion handler. The list lives at namespace scope, so it is
// cleared before use.
QStringList g_assertions;
void recordAssertion(const QString& m) { g_assertions << m; }
} // namespace

TEST(ColorHelpers, ComponentsOfGreyRgbAndPatternColours)
{
    struct Case {
        Color color;
        double r, g, b;
    };
    // The third case gives no alpha, and only r, g and b are checked, so the default alpha does
    // not matter here.
    const Case cases[] = {
        {Color::rgba(0.1, 0.2, 0.3, 0.4), 0.1, 0.2, 0.3},
        {Color::white(0.5, 0.25), 0.5, 0.5, 0.5}, // grey: the white level, never the alpha
        {Color::rgba(29 / 255.0, 152 / 255.0, 1.0), 29 / 255.0, 152 / 255.0, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(CE::red(c.color), c.r);
        EXPECT_DOUBLE_EQ(CE::green(c.color), c.g);
        EXPECT_DOUBLE_EQ(CE::blue(c.color), c.b);
        EXPECT_TRUE(CE::canProvideRGBComponents(c.color));
    }
    // A pattern has no components: the check says so, and the answer is 0.
    g_assertions.clear();
    // The handler is installed only around the pattern calls and reset to null afterwards, so the
    // list holds this test's messages alone.
    CE::setAssertionHandler(recordAssertion);
    QImage tile(2, 2, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::red);
    const Color pattern = Color::patternImage(platform::Image(tile, 1.0));
    EXPECT_FALSE(CE::canProvideRGBComponents(pattern));
    EXPECT_EQ(CE::green(pattern), 0.0);
    EXPECT_EQ(CE::rgbHex(pattern), 0u);
    CE::setAssertionHandler(nullptr);
    // canProvideRGBComponents runs first, yet the first message is about -green, so the check
    // raises none. The second message comes from rgbHex, and colorSpaceString runs after the
    // handler is gone.
    ASSERT_EQ(g_assertions.size(), 2);
    EXPECT_TRUE(g_assertions[0].startsWith(QStringLiteral("Must be an RGB color to use -green")));
    EXPECT_TRUE(g_assertions[0].contains(QStringLiteral("Classes/UIColor-Expanded")));
    EXPECT_EQ(CE::colorSpaceString(pattern), QStringLiteral("kCGColorSpaceModelPattern"));
}

TEST(ColorHelpers, ConversionsAndArithmetic)
{
    struct Case {
        Color color;
        quint32 hex;
        const char* hexString;
    };
    const Case cases[] = {
        {Color::rgba(1.2, 0.0, 0.0), 0xFF0000, "FF0000"}, // extended range clamps to 255
        {Color::rgba(0.5, 0.5, 0.5), 0x808080, "808080"}, // 127.5 rounds up
        {Color::white(1.0), 0xFFFFFF, "FFFFFF"},
        {Color::rgba(-0.1, 0.0, 0.0), 0x000000, "000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CE::rgbHex(c.color), c.hex);
        EXPECT_EQ(CE::hexStringFromColor(c.color), QLatin1String(c.hexString));
    }
    // A grey prints as two fields, white then alpha; an RGB colour prints as four. Each field has
    // three decimals.
    EXPECT_EQ(CE::stringFromColor(Color::rgba(0.1, 0.2, 0.3, 1)), QStringLiteral("{0.100, 0.200, 0.300, 1.000}"));
    EXPECT_EQ(CE::stringFromColor(Color::white(0.5, 1)), QStringLiteral("{0.500, 1.000}"));
    // Adding 0.5 clamps at 1.0: 0.8 and 0.5 both end at 1.0, while 0.1 becomes 0.6. Alpha is
    // untouched.
    EXPECT_EQ(CE::colorByAdding(Color::rgba(0.8, 0.1, 0.5, 0.6), 0.5), Color::rgba(1.0, 0.6, 1.0, 0.6));
    EXPECT_EQ(CE::colorByMultiplyingBy(Color::rgba(0.8, 0.1, 0.5, 0.6), 0.5), Color::rgba(0.4, 0.05, 0.25, 0.6));
    // Darkening the grey 0.8 to 0.3 gives an RGB colour of 0.3 in each component and keeps the
    // grey's alpha of 0.5.
    EXPECT_EQ(CE::colorByDarkeningTo(Color::white(0.8, 0.5), 0.3), Color::rgba(0.3, 0.3, 0.3, 0.5));
    const Color lum = CE::colorByLuminanceMapping(Color::rgba(1, 0, 0, 0.5));
    EXPECT_EQ(lum.model(), Color::ModelMonochrome);
    // Pure red maps to 0.2126, the red weight of the Rec. 709 luminance sum.
    EXPECT_NEAR(CE::white(lum), 0.2126, 1e-9);
}

TEST(ColorHelpers, CreationFromTextHexAndNames)
{
    struct Case {
        const char* text;
        bool valid;
        Color::Model model;
    };
    // Text must be braces around exactly two numbers (grey) or four (RGB), with nothing after
    // them. Three or five numbers, trailing text or missing braces give a null colour of unknown
    // model.
    const Case cases[] = {
        {"{0.1, 0.2, 0.3, 0.4}", true, Color::ModelRGB},
        {"{0.5, 1}", true, Color::ModelMonochrome},
        {"{0.1, 0.2, 0.3}", false, Color::ModelUnknown},
        {"{0.1, 0.2, 0.3, 0.4, 0.5}", false, Color::ModelUnknown},
        {"{0.1, 0.2} x", false, Color::ModelUnknown},
        {"0.1, 0.2", false, Color::ModelUnknown},
    };
    for (const Case& c : cases) {
        const Color col = CE::colorWithString(QLatin1String(c.text));
        EXPECT_EQ(!col.isNull(), c.valid) << c.text;
        EXPECT_EQ(col.model(), c.model) << c.text;
    }
    // Hex text and the same number give equal colours; text that is not hex gives null.
    EXPECT_EQ(CE::colorWithHexString(QStringLiteral("1d98ff")), CE::colorWithRGBHex(0x1d98ff));
    EXPECT_TRUE(CE::colorWithHexString(QStringLiteral("zz")).isNull());

    // The keywords aqua and cyan name the same colour.
    EXPECT_EQ(CE::colorWithName(QStringLiteral("aqua")), CE::colorWithName(QStringLiteral("cyan")));
    EXPECT_EQ(CE::colorWithName(QStringLiteral("cyan")), Color::rgba(0, 1, 1, 1));
    EXPECT_EQ(CE::rgbHex(CE::colorWithName(QStringLiteral("yellowgreen"))), 0x9acd32u);
    // Names match whole, in lower case only.
    EXPECT_EQ(CE::colorWithName(QStringLiteral("blue")), Color::rgba(0, 0, 1, 1));
    EXPECT_TRUE(CE::colorWithName(QStringLiteral("Blue")).isNull());
    // The test rejects transparent, and also names that are spaced, start with a hash, are cut
    // short or have trailing spaces.
    for (const char* notAKeyword : {"transparent", "alice blue", "#0000ff", "blu", "blue "})
        EXPECT_TRUE(CE::colorWithName(QLatin1String(notAKeyword)).isNull()) << notAKeyword;
    EXPECT_EQ(CE::rgbHex(CE::colorWithName(QStringLiteral("aliceblue"))), 0xf0f8ffu);
    // An unknown name is searched once, then answered from the cache.
    const int before = CE::nameSearchCount();
    // nameSearchCount counts real searches, so the second lookup of the same unknown name leaves
    // it at before + 1.
    EXPECT_TRUE(CE::colorWithName(QStringLiteral("notacolour")).isNull());
    EXPECT_TRUE(CE::colorWithName(QStringLiteral("notacolour")).isNull());
    EXPECT_EQ(CE::nameSearchCount(), before + 1);
}

namespace {

// A strip of 13 cells, each a different grey with a red top row, at 2x.
class StripResources {
public:
    // Writes the strip under an @2x name into a temporary folder, sends resources_dir there and
    // sets the screen scale to 2.
    StripResources()
    {
        QImage strip(13 * 8, 12, QImage::Format_ARGB32_Premultiplied); // 4 x 6 points per cell at 2x
        for (int cell = 0; cell < 13; ++cell)
            for (int x = 0; x < 8; ++x)
                for (int y = 0; y < 12; ++y)
                    strip.setPixel(cell * 8 + x, y, y < 2 ? qRgb(255, 0, 0) : qRgb(cell * 10, cell * 10, cell * 10));
        // The test asks for "Test LCD Digits.png"; the file found carries the @2x name and comes
        // back at scale 2.
        strip.save(dir.path() + QStringLiteral("/Test LCD Digits@2x.png"));
        platform::Config::setOverride(QStringLiteral("resources_dir"), dir.path());
        platform::Image::setScreenScale(2.0);
    }
    // Clears the overrides, the scale, the image cache and the LCD colour, so no cached strip or
    // colour reaches the next test.
    ~StripResources()
    {
        platform::Config::clearOverrides();
        platform::Image::setScreenScale(0);
        platform::Image::clearCache();
        LCDDigitView::setLCDColor(QString());
    }
    // Members are destroyed after the destructor body, so the folder is removed only once the
    // overrides are cleared.
    QTemporaryDir dir;
};

} // namespace

TEST(LCDDigitView, CutsOneThirteenthOfTheStripInPixels)
{
    StripResources res;
    const platform::Image strip = platform::Image::imageNamed(QStringLiteral("Test LCD Digits.png"));
    ASSERT_FALSE(strip.isNull());
    EXPECT_EQ(strip.scale(), 2.0);
    // 104 x 12 pixels at scale 2 make 52 x 6 points.
    EXPECT_EQ(strip.size(), QSizeF(52, 6));

    // The view's 40 x 60 size does not shape the cell: the cell is cut in pixels, 8 x 12.
    LCDDigitView view(QRectF(0, 0, 40, 60));
    // The colour name picks the strip: "Test LCD" finds "Test LCD Digits".
    LCDDigitView::setLCDColor(QStringLiteral("Test LCD"));
    // Pixel (3, 6) lies below the two red rows, so its red value is the cell's grey: 5 gives 50
    // and 12 gives 120.
    for (int digit : {0, 5, 10, 12}) {
        view.setDigit(digit);
        const platform::Image cell = view.currentCell();
        ASSERT_FALSE(cell.isNull()) << digit;
        EXPECT_EQ(cell.image().size(), QSize(8, 12)) << digit;
        EXPECT_EQ(qRed(cell.image().pixel(3, 6)), digit * 10) << digit;
    }
    // -1 and 13 fall outside cells 0 to 12 and give no cell.
    for (int outside : {-1, 13}) {
        view.setDigit(outside);
        EXPECT_TRUE(view.currentCell().isNull()) << outside;
    }
    // A colour without a strip draws nothing.
    LCDDigitView::setLCDColor(QStringLiteral("Mauve LCD"));
    view.setDigit(1);
    EXPECT_TRUE(view.currentCell().isNull());
}

TEST(LCDDigitView, DrawsTheCellUprightAndStretchedToTheView)
{
    StripResources res;
    LCDDigitView::setLCDColor(QStringLiteral("Test LCD"));
    LCDDigitView view(QRectF(0, 0, 40, 60));
    view.setDigit(7);
    QImage out(40, 60, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    {
        QPainter p(&out);
        view.drawRect(p, view.bounds());
    }
    // The red top rows of the cell land at the top, scaled over the view.
    EXPECT_EQ(out.pixel(20, 2), qRgb(255, 0, 0));
    // Cell 7 is grey 70. Its 2 red rows out of 12 stretch over 10 of the view's 60, so row 2 is
    // red, while row 40 and the far corner (39, 58) are grey.
    EXPECT_EQ(out.pixel(20, 40), qRgb(70, 70, 70));
    EXPECT_EQ(out.pixel(39, 58), qRgb(70, 70, 70));
}

// At font size 30 the outline is 0.5 and the blur is 5. Setting the glow colour and amount leaves
// the blur unchanged.
TEST(GlowLabel, OutlineAndBlurFollowTheFontSizeOnly)
{
    GlowLabel label(QRectF(0, 0, 100, 40));
    label.setFont(platform::Font::fontWithName(QStringLiteral("DS-Digital"), 30));
    EXPECT_DOUBLE_EQ(label.outlineWidth(), 0.5);
    EXPECT_DOUBLE_EQ(label.glowBlur(), 5.0);
    label.setGlowColor(Color::red());
    label.setGlowAmount(9);
    EXPECT_DOUBLE_EQ(label.glowBlur(), 5.0);
    EXPECT_EQ(label.glowColor(), Color::red());
}

TEST(GlowLabel, DrawsGlowingTextFromTheTopAndReusesItsRendering)
{
    GlowLabel label(QRectF(0, 0, 120, 60));
    label.setFont(platform::Font::fontWithName(QStringLiteral("Arial"), 30));
    label.setTextColor(Color::rgba(0, 1, 0, 1));
    label.setText(QStringLiteral("<b>MON</b>"));
    auto paint = [&] {
        QImage out(120, 60, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::black);
        QPainter p(&out);
        label.drawRect(p, label.bounds());
        return out;
    };
    QImage out = paint();
    // Pixels are sorted by green value: over 200 counts as lit, split into top and bottom halves,
    // and 11 to 149 counts as glow.
    int litTop = 0, litBottom = 0, glowOnly = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) {
            const int g = qGreen(out.pixel(x, y));
            (y < 30 ? litTop : litBottom) += g > 200;
            glowOnly += g > 10 && g < 150;
        }
    EXPECT_GT(litTop, 50);      // text starts at the top
    EXPECT_GT(glowOnly, 50);    // soft glow around it
    EXPECT_GT(litTop, litBottom);
    // A second paint with the same text reuses the rendering; only setText makes a new one.
    paint();
    EXPECT_EQ(label.renderCount(), 1);
    label.setText(QStringLiteral("TUE"));
    paint();
    EXPECT_EQ(label.renderCount(), 2);
}
