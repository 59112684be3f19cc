/*
 * Shows a sheet of buttons anchored to the bottom of a window overlay, ordered destructive,
 * others, then cancel. All layout and painting work in points, and a mouse release is mapped back
 * to a button index through the same layout. showInView puts the sheet in a process-wide list.
 * dismissWithClickedButtonIndex takes it out of that list, takes the overlay down, tells the
 * delegate twice (clicked, then dismissed) and deletes the sheet later.
 */
#include "platform/ui/ActionSheet.h"

#include "platform/ui/View.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace platform {
namespace {
// Built on first use. It holds each sheet from showInView until dismissal or destruction.
QList<ActionSheet*>& visible()
{
    static QList<ActionSheet*> v;
    return v;
}
constexpr int kButtonHeight = 44;
constexpr int kGap = 8;
constexpr int kTitleHeight = 36;
} // namespace

ActionSheet::ActionSheet(QString title, ActionSheetDelegate* delegate, QString cancelButtonTitle,
                         QString destructiveButtonTitle, QStringList otherButtonTitles)
    : WindowOverlay(nullptr)
    , title_(std::move(title))
    , delegate_(delegate)
    , cancel_(std::move(cancelButtonTitle))
    , destructive_(std::move(destructiveButtonTitle))
    , others_(std::move(otherButtonTitles))
{
    setAttribute(Qt::WA_DeleteOnClose);
}

// Also covers a sheet deleted without being dismissed, so the list never keeps a dangling pointer.
ActionSheet::~ActionSheet() { visible().removeAll(this); }

// Empty destructive or cancel titles are left out, so indices shift. For example, "Delete",
// {"Copy"} and "Cancel" give 0 Delete, 1 Copy, 2 Cancel.
QStringList ActionSheet::buttonTitles() const
{
    QStringList all;
    if (!destructive_.isEmpty())
        all << destructive_;
    all << others_;
    if (!cancel_.isEmpty())
        all << cancel_;
    return all;
}

QList<ActionSheet*> ActionSheet::visibleActionSheets() { return visible(); }

void ActionSheet::showInView(QWidget* view)
{
    // A second call would append the sheet to the list twice.
    if (shown_)
        return;
    shown_ = true;
    visible().append(this);
    showOnWindow(view ? view->window() : nullptr);
}

void ActionSheet::dismissWithClickedButtonIndex(int index, bool)
{
    // A sheet that was never shown or is already dismissed does nothing, so the delegate hears
    // each sheet at most once.
    if (!shown_)
        return;
    shown_ = false;
    visible().removeAll(this);
    takeDown();
    if (delegate_)
        delegate_->actionSheetClickedButtonAtIndex(*this, index);
    // Checked again because the first callback may call setDelegate(nullptr).
    if (delegate_)
        delegate_->actionSheetDidDismissWithButtonIndex(*this, index);
    // Deferred because the delegate's callers may still hold the reference passed as *this.
    deleteLater();
}

QRect ActionSheet::buttonRect(int i) const
{
    // From the bottom: the cancel button apart, the others stacked above it.
    const int n = numberOfButtons();
    const int cancel = cancelButtonIndex();
    const QSize size = pointSize();
    // The cancel button sits one gap above the bottom. With a height of 600, y = 600 - 8 - 44 =
    // 548.
    int y = size.height() - kGap - kButtonHeight;
    if (i == cancel)
        return QRect(kGap, y, size.width() - 2 * kGap, kButtonHeight);
    if (cancel >= 0)
        y -= kGap + kButtonHeight;
    // Tracing destructive, other, cancel (n = 3) at height 600: y becomes 496 and stacked is 2, so
    // i = 0 starts at 452 and i = 1 at 496.
    const int stacked = cancel >= 0 ? n - 1 : n;
    return QRect(kGap, y - (stacked - 1 - i) * kButtonHeight, size.width() - 2 * kGap, kButtonHeight);
}

void ActionSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The dim fill is drawn before scaling, so it covers every pixel.
    p.fillRect(rect(), QColor(0, 0, 0, 110));
    p.scale(View::pointScale(), View::pointScale());
    const QStringList b = buttonTitles();
    if (b.isEmpty())
        return;
    const int cancel = cancelButtonIndex();
    const int topIndex = 0;
    QRect block = buttonRect(topIndex);
    // The last index of the stacked block, or -1 when only a cancel button exists.
    const int lastStacked = cancel >= 0 ? b.size() - 2 : b.size() - 1;
    if (lastStacked >= 0)
        block = block.united(buttonRect(lastStacked));
    if (!title_.isEmpty())
        block.setTop(block.top() - kTitleHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(242, 242, 246, 245));
    if (lastStacked >= 0)
        p.drawRoundedRect(block, 12, 12);
    if (!title_.isEmpty()) {
        QFont tf = font();
        tf.setPixelSize(13);
        p.setFont(tf);
        p.setPen(QColor(120, 120, 128));
        p.drawText(QRect(block.left(), block.top(), block.width(), kTitleHeight), Qt::AlignCenter, title_);
    }
    QFont bf = font();
    bf.setPixelSize(20);
    for (int i = 0; i < b.size(); ++i) {
        const QRect r = buttonRect(i);
        if (i == cancel) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawRoundedRect(r, 12, 12);
        } else if (i > 0 || !title_.isEmpty()) {
            p.setPen(QColor(200, 200, 205));
            p.drawLine(r.topLeft(), r.topRight());
        }
        if (i == keyboardFocusedButton()) { // what Return presses
            p.setPen(QPen(QColor(0, 122, 255, 230), 2.0));
            p.setBrush(QColor(0, 122, 255, 28));
            p.drawRoundedRect(QRectF(r).adjusted(3, 3, -3, -3), 10, 10);
        }
        bf.setBold(i == cancel);
        p.setFont(bf);
        p.setPen(i == destructiveButtonIndex() ? QColor(255, 59, 48) : QColor(0, 122, 255));
        p.drawText(r, Qt::AlignCenter, b[i]);
    }
}

void ActionSheet::mouseReleaseEvent(QMouseEvent* e)
{
    // A release outside every button leaves the sheet shown.
    for (int i = 0; i < numberOfButtons(); ++i)
        if (buttonRect(i).contains(pointsFromEvent(e))) {
            dismissWithClickedButtonIndex(i);
            return;
        }
}

} // namespace platform
