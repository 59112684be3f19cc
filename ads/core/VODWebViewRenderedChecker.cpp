#include "ads/core/VODWebViewRenderedChecker.h"

#include <QPainter>

#include <cmath>
#include <limits>

QImage vod_render(platform::View* view)
{
    const QSize size = view ? view->frame().size().toSize() : QSize();
    QImage image(size.expandedTo(QSize(0, 0)), QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        return QImage();
    image.fill(Qt::transparent);
    // The view and what it holds, as they draw themselves: not the style's
    // window background behind them.
    view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

float VODWebViewRenderedChecker::percentOfImageOfColor(const QImage& image, const platform::Color& color)
{
    double reference[4];
    const QList<double>& c = color.components();
    if (color.model() == platform::Color::ModelMonochrome && c.size() == 2) {
        reference[0] = reference[1] = reference[2] = c[0];
        reference[3] = c[1];
    } else if (color.model() == platform::Color::ModelRGB && c.size() == 4) {
        for (int i = 0; i < 4; ++i)
            reference[i] = c[i];
    } else {
        return 0.0f;
    }
    const qsizetype total = qsizetype(image.width()) * image.height();
    if (total == 0)
        return std::numeric_limits<float>::quiet_NaN();
    // The pixels as premultiplied R, G, B, A bytes, compared exactly.
    const QImage pixels = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    qsizetype matching = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        const uchar* row = pixels.constScanLine(y);
        for (int x = 0; x < pixels.width(); ++x) {
            const uchar* p = row + 4 * x;
            if (p[0] / 255.0 == reference[0] && p[1] / 255.0 == reference[1] && p[2] / 255.0 == reference[2] &&
                p[3] / 255.0 == reference[3])
                ++matching;
        }
    }
    return float(double(matching) / double(total));
}

void VODWebViewRenderedChecker::checkIsContentRenderedInWebView()
{
    platform::View* view = webView.data();
    if (!view || !delegate)
        return;
    const float p = percentOfImageOfColor(vod_render(view), view->backgroundColor());
    // A view with no pixels (NaN) shows nothing: it must not pass as rendered.
    if (!(p < 0.9f))
        delegate->webViewDidFailToRenderContent(view);
    else
        delegate->webViewDidRenderContent(view);
}
