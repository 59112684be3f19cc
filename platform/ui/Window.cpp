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
    resize(defaultSize().isValid() ? defaultSize() : Application::shared().mainScreenSize());
    // The product's name comes from the app's settings.
    setWindowTitle(Config::value(QStringLiteral("window_title"), QCoreApplication::applicationName()));
    makeBlack(this);
    makeBlack(screen_);
    setMinimumSize(80, 80);
    // A bedside clock is read from across the room.
    auto* fullScreen = new QShortcut(QKeySequence(Qt::Key_F11), this);
    connect(fullScreen, &QShortcut::activated, this, [this] { setWindowState(windowState() ^ Qt::WindowFullScreen); });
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
} // namespace

void Window::fitToOrientation()
{
    // Until its own size is back, a turn waits for it.
    if ((windowState() & kSizedByState) || stateSize_.isValid())
        return;
    const int now = Application::shared().statusBarOrientation();
    if (isLandscape(shapedFor_) != isLandscape(now))
        resize(size().transposed());
    shapedFor_ = now;
}

QVariantMap Window::savedGeometry() const
{
    return {{QStringLiteral("geometry"), saveGeometry()}, {QStringLiteral("orientation"), shapedFor_}};
}

bool Window::restoreSavedGeometry(const QVariantMap& saved)
{
    if (!restoreGeometry(saved.value(QStringLiteral("geometry")).toByteArray()))
        return false;
    // Kept lying on its side, started upright (or the other way): the
    // window turns as it would have.
    const int then = saved.value(QStringLiteral("orientation")).toInt();
    if (then >= 1 && then <= 4)
        shapedFor_ = then;
    fitToOrientation();
    return true;
}

void Window::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (windowState() & kSizedByState) {
        stateSize_ = size();
    } else if (stateSize_.isValid() && size() != stateSize_) {
        // Out of full screen: its own size is back, shaped for the
        // orientation it had then.
        stateSize_ = QSize();
        fitToOrientation();
    }
    layoutScreen();
}

void Window::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange)
        return;
    // Back from full screen with its own size already (or a full screen
    // that gave it no other): turned now, else at the resize.
    if (!(windowState() & kSizedByState) && (!stateSize_.isValid() || size() != stateSize_)) {
        stateSize_ = QSize();
        fitToOrientation();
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
