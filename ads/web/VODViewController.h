#pragma once
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QString>

class VODSlot;

// The base of every full-screen screen the ads SDK puts over the app. It
// presents itself modally, hides the status bar, keeps the screen awake
// while shown, limits the orientations to what the ad allows, tells the
// ad's slot when the ad takes and gives back the screen, and goes away when
// the app returns from the background. Only the first controller of a stack
// (presented by a controller that is not a VODViewController) talks to the
// slot, the status bar and the screen lock.
class VODViewController : public platform::ViewController {
    Q_OBJECT
public:
    static inline const QString kAdModalViewControllerWillPresentFullScreen =
        QStringLiteral("kAdModalViewControllerWillPresentFullScreen");
    static inline const QString kAdModalViewControllerDidDismissFullScreen =
        QStringLiteral("kAdModalViewControllerDidDismissFullScreen");

    explicit VODViewController(QObject* parent = nullptr);
    ~VODViewController() override;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // Puts the screen up over the presenter; with none, logs and does
    // nothing. Once presented, the presenter owns the controller until it
    // is dismissed; until then its creator does.
    void presentFromViewController(platform::ViewController* presenter);
    void scheduleAppearanceNotificationAndPresentFrom(platform::ViewController* presenter);
    virtual void presentFrom(platform::ViewController* presenter);
    // Gives the screen back; acts once per presentation, and not at all on
    // a screen never presented.
    virtual void relinquishScreen();
    virtual void dismiss();
    virtual bool shouldDismissOnAppClose() { return true; }
    virtual void hideStatusBar();
    virtual void restoreStatusBar();
    void ensureStatusBarHidden();
    bool isFirstVODViewController() const;
    platform::ViewController* parent() const { return presentingViewController(); }

    // Orientation code: 1 any, 2 portrait only, 3 landscape only (0 ignored).
    int supportedOrientations() const { return supportedOrientations_; }
    void setSupportedOrientations(int code);
    bool shouldAutorotateToInterfaceOrientation(int orientation) override;
    int supportedInterfaceOrientations() override;
    bool shouldAutorotate() override { return true; }
    bool prefersStatusBarHidden() override { return true; }

    VODSlot* slot() const;
    void setSlot(VODSlot* slot);
    // True while presented: the screen keeps itself alive and its creator
    // must not delete it.
    bool retainCycle() const { return wasPresentedFromViewController_; }
    // Between the appearance and the disappearance of the view.
    bool isViewAppeared() const { return viewDidAppear_; }
    bool statusBarWasHidden() const { return statusBarWasHidden_; }
    bool publisherIdleTimerDisabled() const { return publisherIdleTimerDisabled_; }
    bool wasPresentedFromViewController() const { return wasPresentedFromViewController_; }
    // 0: modal screens cover the whole screen.
    int modalPresentationStyle() const { return modalPresentationStyle_; }
    void setModalPresentationStyle(int style) { modalPresentationStyle_ = style; }

    // The app came back from the background.
    void appDidEnterForeground();

private:
    void stopObservingForeground();

    int supportedOrientations_ = 1;
    QPointer<QObject> slot_;
    bool viewDidAppear_ = false;
    bool statusBarWasHidden_ = false;
    bool publisherIdleTimerDisabled_ = false;
    bool wasPresentedFromViewController_ = false;
    // Whether this presentation hid the status bar and holds the screen.
    bool tookScreen_ = false;
    // Whether the slot heard this screen come up (it then hears it go away).
    bool toldSlot_ = false;
    platform::Application::KeepAwakeClaim keepAwake_ = 0;
    int modalPresentationStyle_ = 0;
    platform::NotificationCenter::Token foregroundObserver_ = 0;
};
