/*
 * Turns the SDK's built-in Base64 PNG artwork into platform::Image values on first request and
 * keeps each one. chooseImage picks the normal or double-density text from the screen density, and
 * imageWithBase64EncodedString decodes it and wraps the bitmap at that density. Each accessor owns
 * its own once_flag and image, so images are built independently and at most once, from any
 * thread. The transparent image is drawn rather than decoded.
 */
#include "ads/web/VODIntrinsicImages.h"

#include "ads/core/VODDevice.h"
#include "ads/core/VODStringEncoding.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <mutex>

namespace {

// The SDK's own artwork: 8-bit RGBA PNG in standard Base64, at normal and
// double density.
const char* const kBackButton =
    "iVBORw0KGgoAAAANSUhEUgAAABsAAAAbCAYAAACN1PRVAAAAbklEQVR42mNgGAWjgF7g////AfSwxACI9wPxf1paIgDE8/8j"
    "AVpZVADE7/+jAWpb4gDE9//jANSyRAEWL/gANeKl/z+RgBKLErDFC9UtQ09lw8dndI8zuqfGAclnA1KCDEjZSPdSf0Dqs1Ew"
    "fAEAuAn2OKYG2LkAAAAASUVORK5CYII=";
const char* const kBackButton2x =
    "iVBORw0KGgoAAAANSUhEUgAAADYAAAA2CAYAAACMRWrdAAAA10lEQVR42u3ZYQ2DMBQE4EqYBCQgYRImAQlIwAESJmESkDAJ"
    "SKiE45H0x0LYsi0U+o77kgq4pFfaRwgiIiIiYgBcGEM1tkamQFdbAxKKbWfrjgXvoTpbESu8BrrNPcIH3gLVrz1yHyz1qMcP"
    "PIRq3/XIZbB0fI/4U4mBqm975CJY6lGHjZR0DYrYUAk9eiKDI3v0QEZH9Sgis92fE9iJgmkrnvHwoD/u6T/Q9Fcq6ksw/bOF"
    "/qFJPxqgHubQj9/oB6b0I+6Vz8NAF2z5PAqMKH/8iYiICKEJa2d/CKDUzogAAAAASUVORK5CYII=";
const char* const kForwardButton =
    "iVBORw0KGgoAAAANSUhEUgAAABsAAAAbCAYAAACN1PRVAAAAaElEQVR42mNgGAWjgFzw////AHpaBgL7gdiAXpbBwHwgFqCX"
    "ZSDwHogL6GUZDNwHYgd6WfYfKT4V6GUZDPRTHJ//SQOg+Eygl2XwVDusfEaXOKNLaqRLPqNbCUKXspFupT796rNRMAoAtoD2"
    "OGqzBpQAAAAASUVORK5CYII=";
const char* const kForwardButton2x =
    "iVBORw0KGgoAAAANSUhEUgAAADYAAAA2CAYAAACMRWrdAAAAyUlEQVR42u3ZUQ3CMBSF4UlAAhImYRKQgAQkzMEkTAISkIAE"
    "JFTCoXu4SR/2soSu5c/5kgo4Sc/W3g6DmZmZWfckXajBPnndicHCK6+JGCysiO2pfSmvmRgsbP27EYOV/RuJwcLyN/3TcVv/"
    "HsRgZf8mYrCyf1disDB31T/9VurmeKY63s37p7qezfqn+lKT/uk8516PHMxbkf3xwH3ukT9o3JEKdwjGXVuQF03caAA3zMGN"
    "35ADU9yIG/cogX1GYj78mZmZmR32BSSFfwjdYZ2gAAAAAElFTkSuQmCC";
const char* const kCloseButton =
    "iVBORw0KGgoAAAANSUhEUgAAABkAAAAZCAYAAADE6YVjAAABC0lEQVR42r1WuxHDIAxlFEbxCB6BFbyBZ/Ak3iAL+M5lSjqn"
    "TEGRIgXh+fCdTsFAEiLdvQIh9CQhPkpViPdeB/QBIwHGWv0qwYkJWH1eMG++cd4F2MOLc+65LMt9miZ7AGPoCRnsu0+i32Xb"
    "tscwDNegvpwB87AjZKaaANHmnHPAvkgUS7RLKfpcVoSoS5FYngEW1ZSL2pCMbLJMqG0qqnmebykC6FPZkz0ylGTlhiz1NyJK"
    "kFm70oO2t2kuUkp0pqcg7a1VPLkefV8qyVHSEgEAf9GkV/GKyLYsJyoRsAYYq0jYZnreJE1IWmQisif/7y6RcyJ24kXuLrFb"
    "WOQ9EXsZxd54sd9K63/XC77omCX3GB13AAAAAElFTkSuQmCC";
const char* const kCloseButton2x =
    "iVBORw0KGgoAAAANSUhEUgAAADIAAAAyCAYAAAAeP4ixAAACP0lEQVR42u2aMW7CMBSGOQILe1Y2DsAZOIOPADdAXCASF0Dc"
    "gBOQoUOHDgwdKtSBoRIdOnjI0KFD6l9yJMc8O3ZiKH3iSU9CJH55X/z8/GxnMHhIU6qqypQKpbnSQumpupSTvpbre7N7cX6o"
    "dK70UHWXg7Yx/Ku3v1Eqq3Qitc3sVhDLxAAU0PKaAJO2EDoej+V6vT4JIV6n0+mLalaYiv9wDffg3oCQm6SGEK5eOJ/P36vV"
    "6n08Hj/bjrcp2qAtbHh6R6SEuJCyLH8Wi8VbrPMuhS3YdACJq0Ds9/uv0Wj0lAqiVtiE7aQwLoiUveDrnSQwemBLO5Rms9nh"
    "2hC14llEqMmoBEBlp1tCmDBUNouZJ24eTpFhtgyZsaU9sKkHbLfbD3Q9FL+7Ohpih0gA0lsB6BKhMS6o7IQH2q9ot9t9xkKg"
    "jW2HgoEPxHjZ+ApAGRJSrnwfA0NB1C8vMMQkWWjqCrQxY7uc8ExcQTAuCB8IlKgA5q2ZCqWDL659RZIPxgfhCq1a4ZM3g+lB"
    "3pC22qnNIQqmSxu7NiOaZc5ZHJVpnzinHOsLUStRNQsTJDevoMzuO2hNB1NBQOGb1Tw3QYoGoloz9E2joRKbtuGbZaIwQRqU"
    "1KLoGjBd5h74Zm9omCAN6TpLx8B0gaiV8DctSChMH4gHyH8LLTaDnU36ZTMhsilReBSNbMp4bgsrHktdNpsPrLaD2GzQsdoy"
    "ZbWJzeZYgdVBD6ujN1aHoayOp1l9MMDuEw5WH9Ww+8zpnuQXkeE0RCKLD7UAAAAASUVORK5CYII=";

// Built once under its own guard and kept for the life of the process.
platform::Image onceImage(std::once_flag& flag, platform::Image& image, const char* normal, const char* doubleDensity)
{
    // call_once makes concurrent first callers wait for the one build, and later callers skip the
    // lambda and read the stored image.
    std::call_once(flag, [&] {
        image = VODIntrinsicImages::imageWithBase64EncodedString(
            VODIntrinsicImages::chooseImage(QString::fromLatin1(normal), QString::fromLatin1(doubleDensity)));
    });
    return image;
}

} // namespace

VODIntrinsicImages& VODIntrinsicImages::sharedInstance()
{
    // Allocated on first use and never deleted, so it is still usable from any thread while the
    // process shuts down.
    static VODIntrinsicImages* instance = new VODIntrinsicImages;
    return *instance;
}

platform::Image VODIntrinsicImages::imageWithBase64EncodedString(const QString& text)
{
    // Text that is not valid Base64 gives a null image.
    const std::optional<QByteArray> data = VODStringEncoding::rfc4648Base64StringEncoding()->decode(text);
    if (!data)
        return platform::Image();
    QImage bitmap;
    // Bytes that do not decode as a PNG give a null image as well.
    if (!bitmap.loadFromData(*data, "PNG"))
        return platform::Image();
    const double density = VODDevice::screenDensity();
    // A density that is unknown (zero or less) is treated as 1.0 so the image still gets a usable
    // scale.
    return platform::Image(bitmap, density > 0 ? density : 1.0);
}

QString VODIntrinsicImages::chooseImage(const QString& normalImage, const QString& doubleDensityImage)
{
    const double density = VODDevice::screenDensity();
    // With an unknown density neither text is picked.
    if (density <= 0)
        return QString();
    // Only exactly 1.0 takes the normal text; 1.5, 2.0 or 3.0 all take the double-density one.
    return density == 1.0 ? normalImage : doubleDensityImage;
}

platform::Image VODIntrinsicImages::browserBackButton()
{
    // Flag and image are local to this accessor, so building the back arrow never waits on the
    // forward arrow or the close button.
    static std::once_flag flag;
    static platform::Image image;
    return onceImage(flag, image, kBackButton, kBackButton2x);
}

platform::Image VODIntrinsicImages::browserForwardButton()
{
    static std::once_flag flag;
    static platform::Image image;
    return onceImage(flag, image, kForwardButton, kForwardButton2x);
}

platform::Image VODIntrinsicImages::closeButton()
{
    static std::once_flag flag;
    static platform::Image image;
    return onceImage(flag, image, kCloseButton, kCloseButton2x);
}

platform::Image VODIntrinsicImages::transparentImage()
{
    static std::once_flag flag;
    static platform::Image image;
    // The side in pixels is 10 points times the density, rounded: density 2 gives 20, 1.5 gives
    // 15, 1.25 gives 13, and an unknown density gives 10.
    std::call_once(flag, [] {
        const double scale = VODDevice::screenDensity() > 0 ? VODDevice::screenDensity() : 1.0;
        const int side = int(std::lround(10 * scale));
        // Premultiplied RGBA filled with Qt::transparent leaves every channel of every pixel at
        // zero.
        QImage bitmap(side, side, QImage::Format_RGBA8888_Premultiplied);
        bitmap.fill(Qt::transparent);
        image = platform::Image(bitmap, scale);
    });
    return image;
}
