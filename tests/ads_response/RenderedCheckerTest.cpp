/*
 * Tests for the rendered checker, which judges from a view's pixels whether content has drawn and
 * then calls one of its delegate's two methods. StripedView paints a known number of red columns
 * over its background colour, and Recorder counts the delegate calls. percentOfImageOfColor is
 * also tested directly on images, including pattern and empty cases.
 */
#include "ads/core/VODWebViewRenderedChecker.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Recorder : VODWebViewRenderedCheckerDelegate {
    int rendered = 0, failed = 0;
    void webViewDidRenderContent(platform::View*) override { ++rendered; }
    void webViewDidFailToRenderContent(platform::View*) override { ++failed; }
};

// A view painting `others` of its 100 columns in another colour.
class StripedView : public platform::View {
public:
    StripedView(const QRectF& frame, int others) : platform::View(frame), others_(others) {}

protected:
    void paintEvent(QPaintEvent* e) override
    {
        platform::View::paintEvent(e);
        QPainter p(this);
        // Columns 0 up to others are red, so on a view 100 wide, others equals the percent of
        // pixels that are not background.
        p.fillRect(QRect(0, 0, others_, height()), Qt::red);
    }

private:
    int others_;
};

TEST(RenderedChecker, BackgroundShareDecidesAndNoPixelsIsAFailedRender)
{
    struct Case {
        const char* name;
        QSizeF size;
        int otherColumns;
        platform::Color background;
        bool rendered;
    };
    // Rendered needs more than 10 % non-background pixels: 10 columns out of 100 fail and 11 pass.
    // A view of zero width or zero height has no pixels and is reported as failed.
    const Case cases[] = {
        {"all background", {100, 50}, 0, platform::Color::whiteColor(), false},
        {"10 % other", {100, 50}, 10, platform::Color::whiteColor(), false},
        {"11 % other", {100, 50}, 11, platform::Color::whiteColor(), true},
        {"RGB background", {100, 50}, 0, platform::Color::rgba(0, 0, 1, 1), false},
        {"zero width", {0, 50}, 0, platform::Color::whiteColor(), false},
        {"zero height", {100, 0}, 0, platform::Color::whiteColor(), false},
    };
    for (const Case& c : cases) {
        StripedView view(QRectF(QPointF(0, 0), c.size), c.otherColumns);
        view.setBackgroundColor(c.background);
        Recorder r;
        VODWebViewRenderedChecker checker;
        checker.webView = &view;
        checker.delegate = &r;
        checker.checkIsContentRenderedInWebView();
        EXPECT_EQ(r.rendered, c.rendered ? 1 : 0) << c.name;
        EXPECT_EQ(r.failed, c.rendered ? 0 : 1) << c.name;
    }
}

TEST(RenderedChecker, FractionComparesPremultipliedBytesExactly)
{
    QImage image(10, 10, QImage::Format_RGBA8888_Premultiplied);
    image.fill(QColor(255, 255, 255, 255));
    for (int x = 0; x < 3; ++x)
        image.setPixelColor(x, 0, QColor(128, 128, 128, 255));
    // Three of the 100 pixels are grey, so 97 of 100 match white exactly.
    EXPECT_FLOAT_EQ(VODWebViewRenderedChecker::percentOfImageOfColor(image, platform::Color::white(1.0)), 0.97f);
    // Half grey is 127.5 bytes: no byte equals it exactly.
    EXPECT_FLOAT_EQ(VODWebViewRenderedChecker::percentOfImageOfColor(image, platform::Color::white(0.5)), 0.0f);
    // A default-constructed colour matches no pixel here.
    EXPECT_FLOAT_EQ(VODWebViewRenderedChecker::percentOfImageOfColor(image, platform::Color()), 0.0f);
    QImage tile(2, 2, QImage::Format_ARGB32);
    tile.fill(Qt::white);
    EXPECT_FLOAT_EQ(VODWebViewRenderedChecker::percentOfImageOfColor(image, platform::Color::patternImage(platform::Image(tile, 1.0))), 0.0f)
        << "a pattern background always counts as rendered";
    // An empty image yields NaN rather than a share.
    EXPECT_TRUE(std::isnan(VODWebViewRenderedChecker::percentOfImageOfColor(QImage(), platform::Color::white(1.0))));
    // Nothing to check without a view or a delegate.
    VODWebViewRenderedChecker idle;
    idle.checkIsContentRenderedInWebView();
}

} // namespace
