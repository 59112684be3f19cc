/*
 * Shows a centred alert box over a dimmed window overlay and keeps a process-wide list of shown
 * alerts. Layout derives the box height from the wrapped message and the button count, and mouse
 * hits use that same layout. The whole overlay is painted once into a cached image per size and
 * device pixel ratio. keyboardFocusChanged discards the cache so the focus ring is repainted.
 * Dismissal takes the overlay down, tells the delegate once and deletes the alert later.
 */
#include "platform/ui/AlertView.h"

#include "platform/ui/View.h"

#include "platform/foundation/Application.h"
#include "platform/ui/Window.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace platform {
namespace {
// Built on first use. It holds each alert from show until dismissal or destruction.
QList<AlertView*>& shownAlerts()
{
    static QList<AlertView*> v;
    return v;
}
constexpr int kBoxWidth = 270;
constexpr int kAlertButtonHeight = 44;
} // namespace

AlertView::AlertView(QString title, QString message, AlertViewDelegate* delegate, QString cancelButtonTitle,
                     QStringList otherButtonTitles)
    : WindowOverlay(nullptr)
    , title_(std::move(title))
    , message_(std::move(message))
    , delegate_(delegate)
    , cancel_(std::move(cancelButtonTitle))
    , others_(std::move(otherButtonTitles))
{
    setAttribute(Qt::WA_DeleteOnClose);
}

AlertView::~AlertView() { shownAlerts().removeAll(this); }

QStringList AlertView::buttonTitles() const
{
    QStringList all;
    if (!cancel_.isEmpty())
        all << cancel_;
    all << others_;
    return all;
}

QList<AlertView*> AlertView::visibleAlerts() { return shownAlerts(); }

// Guards against adding the alert to the list twice.
void AlertView::show()
{
    if (shown_)
        return;
    shown_ = true;
    shownAlerts().append(this);
    showOnWindow(keyWidget());
}

void AlertView::attachVisibleAlertsTo(QWidget* window)
{
    // When overlays are not held, every listed alert is attached to the window. Otherwise only
    // alerts without a parent widget are shown on it.
    for (AlertView* a : shownAlerts()) {
        if (!overlaysHeld())
            a->attachTo(window);
        else if (!a->parentWidget())
            a->showOnWindow(window);
    }
}

void AlertView::dismissWithClickedButtonIndex(int index)
{
    // Makes repeated dismissals harmless, so the delegate hears each alert once.
    if (!shown_)
        return;
    shown_ = false;
    shownAlerts().removeAll(this);
    takeDown();
    if (delegate_)
        delegate_->alertViewClickedButtonAtIndex(*this, index);
    // Deferred because the delegate received *this and its callers may still be using it.
    deleteLater();
}

int AlertView::messageHeight(int width) const
{
    QFont f = font();
    f.setPixelSize(14);
    // Wraps the message in the same 14-pixel font drawContents uses, so layout and drawing agree.
    // The 1000 is only the height bound passed to boundingRect.
    return QFontMetrics(f).boundingRect(QRect(0, 0, width, 1000), Qt::TextWordWrap | Qt::AlignHCenter, message_).height();
}

QRect AlertView::boxRect() const
{
    const QStringList b = buttonTitles();
    // Exactly two buttons share one row; any other count takes one row per button.
    const int rows = b.size() == 2 ? 1 : b.size();
    // Padding, title, gap, message, gap and button rows. With a message 34 tall and 3 buttons: 20
    // + 22 + 8 + 34 + 16 + 132 = 232.
    const int h = 20 + 22 + 8 + messageHeight(kBoxWidth - 32) + 16 + rows * kAlertButtonHeight;
    const QSize size = pointSize();
    return QRect((size.width() - kBoxWidth) / 2, (size.height() - h) / 2, kBoxWidth, h);
}

QRect AlertView::buttonRect(int i) const
{
    const QRect box = boxRect();
    const int n = buttonTitles().size();
    if (n == 2)
        return QRect(box.left() + i * box.width() / 2, box.bottom() - kAlertButtonHeight + 1, box.width() / 2, kAlertButtonHeight);
    // QRect::bottom() is top + height - 1, hence the +1. For a box at top 100 with height 232,
    // bottom is 331, so with 3 buttons i = 0 starts at 200 and i = 2 at 288.
    return QRect(box.left(), box.bottom() - (n - i) * kAlertButtonHeight + 1, box.width(), kAlertButtonHeight);
}

void AlertView::paintEvent(QPaintEvent* e)
{
    // Drawn once per size (its texts never change): the clock below repaints
    // its seconds through the alert every second, and laying out the wrapped
    // message each time cost more than the clock itself.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // A null image left by keyboardFocusChanged has an empty size, which also forces a redraw.
    if (drawn_.size() != pixels || drawn_.devicePixelRatio() != ratio) {
        drawn_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        drawn_.setDevicePixelRatio(ratio);
        // Starts transparent because drawContents only lays a translucent dim over it.
        drawn_.fill(Qt::transparent);
        QPainter cache(&drawn_);
        drawContents(cache);
    }
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QRect r = e->rect();
    // Copies only the exposed rectangle, scaling the source rectangle by the ratio into image
    // pixels.
    p.drawImage(r, drawn_, QRectF(r.topLeft() * ratio, QSizeF(r.size()) * ratio));
}

void AlertView::drawContents(QPainter& p) const
{
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, 110));
    p.scale(View::pointScale(), View::pointScale());
    const QRect box = boxRect();
    QPainterPath path;
    path.addRoundedRect(box, 12, 12);
    p.fillPath(path, QColor(242, 242, 246, 245));

    QFont tf = font();
    tf.setPixelSize(17);
    tf.setBold(true);
    p.setFont(tf);
    p.setPen(Qt::black);
    p.drawText(QRect(box.left() + 16, box.top() + 18, box.width() - 32, 24), Qt::AlignCenter | Qt::TextSingleLine, title_);
    QFont mf = font();
    mf.setPixelSize(14);
    p.setFont(mf);
    p.drawText(QRect(box.left() + 16, box.top() + 48, box.width() - 32, messageHeight(box.width() - 32)),
               Qt::TextWordWrap | Qt::AlignHCenter, message_);

    const QStringList b = buttonTitles();
    QFont bf = font();
    bf.setPixelSize(17);
    const int focused = keyboardFocusedButton();
    for (int i = 0; i < b.size(); ++i) {
        const QRect r = buttonRect(i);
        if (i == focused) { // what Return presses
            p.setPen(QPen(QColor(0, 122, 255, 230), 2.0));
            p.setBrush(QColor(0, 122, 255, 28));
            p.drawRoundedRect(QRectF(r).adjusted(4, 4, -4, -4), 8, 8);
            p.setBrush(Qt::NoBrush);
        }
        p.setPen(QColor(200, 200, 205));
        p.drawLine(r.topLeft(), r.topRight());
        // Draws the divider between the two side-by-side buttons on the right button's left edge.
        if (b.size() == 2 && i == 1)
            p.drawLine(r.topLeft(), r.bottomLeft());
        // Only the cancel button, index 0 when present, is bold.
        bf.setBold(i == 0 && !cancel_.isEmpty());
        p.setFont(bf);
        p.setPen(QColor(0, 122, 255));
        p.drawText(r, Qt::AlignCenter, b[i]);
    }
}

void AlertView::mouseReleaseEvent(QMouseEvent* e)
{
    const int n = buttonTitles().size();
    // A release outside every button leaves the alert shown.
    for (int i = 0; i < n; ++i)
        if (buttonRect(i).contains(pointsFromEvent(e))) {
            dismissWithClickedButtonIndex(i);
            return;
        }
}

} // namespace platform
