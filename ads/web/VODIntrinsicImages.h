#pragma once
#include "platform/ui/Image.h"

#include <QString>

// The images built into the SDK: the browser toolbar's arrows and the close
// button of full-screen ads (PNG in Base64, at normal and double density),
// and a fully transparent image. Each is made once and kept; any thread.
class VODIntrinsicImages {
public:
    static VODIntrinsicImages& sharedInstance();

    // The image of Base64-encoded PNG text at the screen's density; a null
    // image for text that is no image.
    static platform::Image imageWithBase64EncodedString(const QString& text);
    // The text for the screen's density: the normal one at density 1.
    static QString chooseImage(const QString& normalImage, const QString& doubleDensityImage);

    platform::Image browserBackButton();
    platform::Image browserForwardButton();
    platform::Image closeButton();
    // 10 x 10 points at the screen's density, every pixel clear.
    platform::Image transparentImage();

private:
    VODIntrinsicImages() = default;
};
