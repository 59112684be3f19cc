#include "platform/ui/Window.h"

#include "platform/ui/AlertView.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Config.h"
#include "platform/media/DesktopNotifications.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WidgetViewFacts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QWindow>

#include <algorithm>

namespace platform {
namespace {

QSize& defaultSize()
{
    static QSize size;
    return size;
}

void makeBlack(QWidget* w)
{
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::black);
    w->setPalette(pal);
}

} // namespace

void Window::setDefaultSize(const QSize& size) { defaultSize() = size; }

Window::Window(QWidget* parent)
    : QWidget(parent), screen_(new QWidget(this)), shapedFor_(Application::shared().statusBarOrientation())
{
    screen_->setObjectName(QStringLiteral("screen"));
    fitWhenFramed_ = !defaultSize().isValid();
    normal_ = fitWhenFramed_ ? fitted(Application::shared().mainScreenSize()) : defaultSize();
    resize(normal_);
    // The product's name comes from the app's settings.
    setWindowTitle(Config::value(QStringLiteral("window_title"), QCoreApplication::applicationName()));
    makeBlack(this);
    makeBlack(screen_);
    setMinimumSize(80, 80);
    // A bedside clock is read from across the room.
    auto* fullScreen = new QShortcut(QKeySequence(Qt::Key_F11), this);
    connect(fullScreen, &QShortcut::activated, this, [this] {
        const Qt::WindowStates to = windowState() ^ Qt::WindowFullScreen;
        setWindowState(to);
        fullScreenAsked_ = to & Qt::WindowFullScreen;
        askingFullScreen_ = true;
    });
    // Laid out now, so that what is built before the window shows is built
    // for the scale it will be drawn at.
    layoutScreen();
}

QWidget* keyWidget() { return qobject_cast<QWidget*>(Application::shared().keyWindow()); }

void raiseKeyWindow()
{
    QWidget* w = keyWidget();
    if (!w || !w->isVisible())
        return;
    if (w->isMinimized())
        w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    // Offscreen has no stacking, and says so for every raise.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        w->raise();
    w->activateWindow();
    // Until the window is active (at once, later, or never when the window
    // manager keeps the focus where it is).
    QApplication::alert(w);
}

QWidget* screenOf(QWidget* widget)
{
    if (!widget)
        return nullptr;
    QWidget* top = widget->window();
    if (auto* w = qobject_cast<Window*>(top))
        return w->screen();
    return top;
}

QRectF screenPointsFromPixels(const QWidget* widget, const QRectF& pixels)
{
    const QWidget* top = widget->window();
    QRectF r = pixels.translated(widget->mapTo(top, QPointF(0, 0)));
    if (auto* w = qobject_cast<const Window*>(top))
        r.translate(-QPointF(w->screen()->pos()));
    return View::pointsFromPixels(r);
}

void Window::layoutScreen()
{
    const QRectF bounds = screenBounds();
    const QSizeF points = bounds.size();
    const double scale = std::min(width() / double(points.width()), height() / double(points.height()));
    const QSize pixels(qRound(points.width() * scale), qRound(points.height() * scale));
    screen_->setGeometry(QRect(QPoint((width() - pixels.width()) / 2, (height() - pixels.height()) / 2), pixels));
    View::setPointScale(scale);
    if (QGuiApplication::primaryScreen())
        Application::shared().setScreenScale(QGuiApplication::primaryScreen()->devicePixelRatio() * scale);
    // The root and the screens presented over it fill the screen.
    for (QObject* child : screen_->children())
        if (auto* v = qobject_cast<View*>(child))
            v->setFrame(bounds);
    if (root_ && !qobject_cast<View*>(root_.data()))
        root_->setGeometry(screen_->rect());
}

void Window::setRootViewController(QWidget* root)
{
    if (root_ == root)
        return;
    if (root_)
        root_->hide();
    root_ = root;
    if (root_) {
        root_->setParent(screen_);
        if (auto* v = qobject_cast<View*>(root_.data()))
            v->setFrame(screenBounds());
        else
            root_->setGeometry(screen_->rect());
        root_->show();
        root_->lower();
    }
}

void Window::setRootViewController(ViewController* controller)
{
    setRootViewController(controller ? static_cast<QWidget*>(controller->view()) : nullptr);
    if (controller)
        controller->attachAsRootOf(this);
}

void Window::makeKeyAndVisible()
{
    // The "View" of a notification the running app showed brings it forward,
    // as a tap on one brings a phone's app to the front.
    static const QMetaObject::Connection view = QObject::connect(
        &DesktopNotifications::desktop(), &DesktopNotifications::actionInvoked, qApp, [](const QString& actionKey) {
            if (actionKey == QLatin1String("default"))
                raiseKeyWindow();
        });
    Q_UNUSED(view);
    Application::shared().setKeyWindow(this);
    ViewFacts::setShared(&WidgetViewFacts::instance());
    show();
    AlertView::attachVisibleAlertsTo(this);
}

namespace {

constexpr Qt::WindowStates kSizedByState = Qt::WindowFullScreen | Qt::WindowMaximized;

bool ownSize(Qt::WindowStates state) { return !(state & (kSizedByState | Qt::WindowMinimized)); }

const QScreen* shownOn(const QWidget* w) { return w->screen() ? w->screen() : QGuiApplication::primaryScreen(); }

} // namespace

QSize Window::fitted(const QSize& size) const
{
    const QScreen* where = shownOn(this);
    if (!where || size.isEmpty())
        return size;
    // The frame is known once the window manager has framed the window;
    // full screen has none.
    const QSize frame = (windowState() & kSizedByState) ? QSize() : frameGeometry().size() - this->size();
    const QSize room = where->availableGeometry().size() - frame;
    if (size.width() <= room.width() && size.height() <= room.height())
        return size;
    const double scale = std::min(room.width() / double(size.width()), room.height() / double(size.height()));
    return QSize(std::max(minimumWidth(), int(size.width() * scale)), std::max(minimumHeight(), int(size.height() * scale)));
}

void Window::takeNormalSize()
{
    if (size() != normal_)
        resize(normal_);
}

void Window::fitToOrientation()
{
    const int now = Application::shared().statusBarOrientation();
    if (isLandscape(shapedFor_) != isLandscape(now))
        normal_ = fitted(normal_.transposed());
    shapedFor_ = now;
    // Maximised, full screen, or on the way back from either: the window
    // takes its size as it comes back.
    if (ownSize(windowState()) && !backFromSized_)
        takeNormalSize();
}

QVariantMap Window::savedGeometry() const
{
    return {{QStringLiteral("geometry"), saveGeometry()},
            {QStringLiteral("orientation"), shapedFor_},
            {QStringLiteral("size"), fitted(normal_)}};
}

bool Window::restoreSavedGeometry(const QVariantMap& saved)
{
    if (!restoreGeometry(saved.value(QStringLiteral("geometry")).toByteArray()))
        return false;
    // Kept by an earlier version, without its own size: the place's.
    const QSize size = saved.value(QStringLiteral("size")).toSize();
    normal_ = fitted(size.isValid() ? size : normalGeometry().size());
    fitWhenFramed_ = true;
    // Kept lying on its side, started upright (or the other way): the
    // window turns as it would have.
    const int then = saved.value(QStringLiteral("orientation")).toInt();
    if (then >= 1 && then <= 4)
        shapedFor_ = then;
    fitToOrientation();
    return true;
}

void Window::fitOnceFramed()
{
    const QScreen* where = shownOn(this);
    if (!fitWhenFramed_ || !where || !ownSize(windowState()) || frameGeometry().size() == size())
        return;
    fitWhenFramed_ = false;
    normal_ = fitted(normal_);
    takeNormalSize();
    // Where the window manager placed it, its foot may lie off the screen.
    const QRect room = where->availableGeometry();
    const QRect frame = frameGeometry();
    if (!room.contains(frame))
        move(std::clamp(frame.x(), room.left(), std::max(room.left(), room.right() + 1 - frame.width())),
             std::clamp(frame.y(), room.top(), std::max(room.top(), room.bottom() + 1 - frame.height())));
}

void Window::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // The frame is known once the window is framed and shown, which tells
    // the window itself nothing where the manager frames it in place.
    if (fitWhenFramed_ && windowHandle())
        windowHandle()->installEventFilter(this);
}

bool Window::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == windowHandle() && e->type() == QEvent::Expose) {
        fitOnceFramed();
        if (!fitWhenFramed_)
            windowHandle()->removeEventFilter(this);
    }
    return QWidget::eventFilter(watched, e);
}

void Window::moveEvent(QMoveEvent* e)
{
    QWidget::moveEvent(e);
    fitOnceFramed();
}

bool Window::onTheWayToFullScreen()
{
    // There once full screen and screen-sized, or neither. The window's
    // state says at once what was asked, before the manager has done it.
    if (askingFullScreen_) {
        const bool full = windowState() & Qt::WindowFullScreen;
        const bool screenSized = shownOn(this) && size() == shownOn(this)->geometry().size();
        askingFullScreen_ = fullScreenAsked_ ? !(full && screenSized) : (full || screenSized);
    }
    return askingFullScreen_;
}

void Window::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (onTheWayToFullScreen()) {
        // Asked for full screen (or out of it), a window manager may pass
        // through other states and sizes: none tells the window anything.
    } else if (windowState() & kSizedByState) {
        backFromSized_ = true;
        if (!sizedSizes_.contains(size())) {
            // A few screens' worth.
            if (sizedSizes_.size() == 8)
                sizedSizes_.removeFirst();
            sizedSizes_.append(size());
        }
    } else if (!ownSize(windowState()) || sizedSizes_.contains(size())) {
        // On the way out of maximised or full screen, a window manager may
        // size the window by a state it no longer reports, and refuse it any
        // other size until it is out: not the window's own size.
    } else if (backFromSized_) {
        // Out, at the size the window manager kept from before (shaped for
        // the orientation of then).
        backFromSized_ = false;
        takeNormalSize();
    } else {
        normal_ = size();
        shapedFor_ = Application::shared().statusBarOrientation();
    }
    layoutScreen();
    fitOnceFramed();
}

void Window::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange)
        return;
    if (!onTheWayToFullScreen()) {
        // Back from maximised or full screen with a size given already (or
        // none to come): the window takes its own; else at the resize.
        if (windowState() & kSizedByState) {
            backFromSized_ = true;
        } else if (backFromSized_ && ownSize(windowState()) && !sizedSizes_.contains(size())) {
            backFromSized_ = false;
            takeNormalSize();
        }
    }
    const bool nowMinimised = windowState() & Qt::WindowMinimized;
    if (nowMinimised == minimised_)
        return;
    minimised_ = nowMinimised;
    if (minimised_)
        Application::shared().enterBackground();
    else
        Application::shared().enterForeground();
}

void Window::closeEvent(QCloseEvent* e)
{
    Application::shared().terminate();
    QWidget::closeEvent(e);
}

} // namespace platform
