#include "platform/ui/Window.h"

#include "platform/ui/AlertView.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Config.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WidgetViewFacts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

namespace platform {

Window::Window(QWidget* parent) : QWidget(parent)
{
    const QSize s = Application::shared().mainScreenSize();
    resize(s);
    // The product's name comes from the app's settings.
    setWindowTitle(Config::value(QStringLiteral("window_title"), QCoreApplication::applicationName()));
    if (QGuiApplication::primaryScreen())
        Application::shared().setScreenScale(QGuiApplication::primaryScreen()->devicePixelRatio());
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
}

QWidget* keyWidget() { return qobject_cast<QWidget*>(Application::shared().keyWindow()); }

void Window::setRootViewController(QWidget* root)
{
    if (root_ == root)
        return;
    if (root_)
        root_->hide();
    root_ = root;
    if (root_) {
        root_->setParent(this);
        root_->setGeometry(rect());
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
    Application::shared().setKeyWindow(this);
    ViewFacts::setShared(&WidgetViewFacts::instance());
    show();
    AlertView::attachVisibleAlertsTo(this);
}

void Window::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (root_)
        root_->setGeometry(rect());
}

void Window::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange)
        return;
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
