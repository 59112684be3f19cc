/*
 * Drives the flip clock face as one shared instance. The constructor wires four timers, and
 * setupFlipDigits builds the views once. viewWillJustShow reads the face's settings and starts the
 * time, weather and location timers, which viewWillJustHide stops. Each orientation report goes
 * through shouldAutorotateToInterfaceOrientation, which stores it and lays out portrait or
 * landscape; the hour digits, the weather label and dimming read that stored value later. Weather
 * comes through FaceWeatherSource by polling for a fix, asking once and keeping the reply, while
 * ringing alarms pass through facesupport to the shared stop/snooze overlay, whose callbacks end
 * the blink and refresh the alarm icon.
 */
#include "Classes/FlipClockViewController.h"

#include "engine/AlarmsManager.h"
#include "engine/AppNotifications.h"
#include "Classes/FaceSupport.h"
#include "engine/SettingKeys.h"
#include "engine/SettingsManager.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Font.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

#include <QLocale>

namespace {

// Compares the stored value with the text. A missing setting never matches, so each check below
// reads it as off, except the battery check, which hides only on "0".
bool settingIs(const QString& key, const QString& value) { return SettingsManager::getSettingForKey(key) == value; }

platform::Image image(const char* name) { return platform::Image::imageNamed(QString::fromLatin1(name)); }
platform::Color pattern(const char* name) { return platform::Color::patternImage(image(name)); }

QString describeRect(const QRectF& r)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Landscape shift of the whole face: the tall screen centres it, the short
// one pulls it up and left a little.
QPointF landscapeShift(int offset) { return offset == 88 ? QPointF(45, 0) : QPointF(-8, -6); }

} // namespace

FlipClockViewController* FlipClockViewController::sharedInstance()
{
    return sharedInstanceMadeBy([] { return new FlipClockViewController; });
}

FlipClockViewController::FlipClockViewController()
    : Singleton("FlipClockViewController")
{
    // A screen height of 568 gives 88 (568 - 480). That amount is added to positions tied to the
    // bottom or right edge; 0 keeps the 480-point layout.
    iphoneOffsetAdder_ = platform::Application::shared().mainScreenSize().height() == 568 ? 88 : 0;
    // Ticks just after each second turns, on the wake-up the ring check shares.
    connect(&timerUpdateTime_, &platform::SecondTimer::timeout, this, &FlipClockViewController::timerUpdateTime_Fired);
    timerBlinkAlarmIcon_.setInterval(1000);
    connect(&timerBlinkAlarmIcon_, &QTimer::timeout, this, &FlipClockViewController::timerBlinkAlarmIcon_Fired);
    // Weather is refreshed every 2 hours (7200 s) while the face is shown.
    timerWeatherRefresh_.setInterval(7200 * 1000);
    connect(&timerWeatherRefresh_, &QTimer::timeout, this, &FlipClockViewController::refreshWeatherCityInfo);
    // Polls once a second until a usable location fix arrives.
    timerLocation_.setInterval(1000);
    connect(&timerLocation_, &QTimer::timeout, this, &FlipClockViewController::locationTimer_Fired);
}

FlipClockViewController::~FlipClockViewController()
{
    // The overlay and the weather source are shared, so this face is unhooked from both before it
    // goes, but only where it is still the one registered.
    if (AlarmStopSnoozeViewController::sharedInstance()->delegate() == this)
        AlarmStopSnoozeViewController::sharedInstance()->setDelegate(nullptr);
    FaceWeatherSource::listenerGone(this);
}

void FlipClockViewController::viewDidLoad()
{
    // setupFlipDigits fills every member the later calls rely on; the house ad and the promotion
    // button then start hidden.
    setupFlipDigits();
    viewAdsDisplay_->setHidden(true);
    btnLiteVersionIntro_->setHidden(true);
}

platform::Label* FlipClockViewController::addLabel(const QString& text)
{
    auto* l = new platform::Label;
    l->setBackgroundColor(platform::Color::clear());
    l->setText(text);
    view()->addSubview(l);
    return l;
}

void FlipClockViewController::setupFlipDigits()
{
    platform::View* v = view();
    // The info and promotion buttons stand where a full-height screen would
    // put them; they are moved into place below.
    btnLiteVersionIntro_ = new platform::Button(platform::Button::TypeCustom);
    btnLiteVersionIntro_->setFrame(QRectF(3, 448, 21, 26));
    v->addSubview(btnLiteVersionIntro_);
    btnInfo_ = new platform::Button(platform::Button::TypeCustom);
    btnInfo_->setFrame(QRectF(292, 500, 28, 28));
    btnInfo_->setImage(image("FlipInfoButton.png"), platform::Button::StateNormal);
    btnInfo_->addTarget(this, [this](platform::Button*) { btnInfo_TappedDown(); }, platform::Button::TouchDown);
    btnInfo_->addTarget(this, [this](platform::Button*) { btnInfo_TapDragOutside(); }, platform::Button::TouchDragOutside);
    btnInfo_->addTarget(this, [this](platform::Button*) { btnInfo_Tapped(); }, platform::Button::TouchUpInside);
    v->addSubview(btnInfo_);

    // Placeholder text until the first tick. Each digit label then gets a 2-point line image as a
    // subview.
    const char* const initial[4] = {"1", "8", "4", "6"};
    for (int i = 0; i < 4; ++i) {
        digits_[i] = addLabel(QString::fromLatin1(initial[i]));
        digits_[i]->setTextAlignment(platform::TextAlignmentLeft);
    }
    for (int i = 0; i < 4; ++i) {
        imgLines_[i] = new platform::ImageView(image("FlipLine.png"));
        imgLines_[i]->setFrame(QRectF(0, 49, 65, 2));
        digits_[i]->addSubview(imgLines_[i]);
    }
    flblDate_ = addLabel(QStringLiteral("WED, 25 May"));
    flblWeather_ = addLabel(QStringLiteral("40 C, Partly Cloudy"));
    flblAMPM_ = addLabel(QStringLiteral("AM"));
    imgViewAlarm_ = new platform::ImageView(image("FlipAlarm.png"));
    v->addSubview(imgViewAlarm_);
    imgViewFlipHandle_ = new platform::ImageView(image("FlipHandle.png"));
    v->addSubview(imgViewFlipHandle_);
    imgViewBattery_ = new platform::ImageView(image("FlipBattery.png"));
    v->addSubview(imgViewBattery_);
    viewBatteryInternal_ = new platform::View;
    viewBatteryInternal_->setUserInteractionEnabled(false);
    viewBatteryInternal_->setBackgroundColor(pattern("Gradient20.png"));
    v->addSubview(viewBatteryInternal_);
    flblBattery_ = addLabel(QString());
    flblBattery_->setFont(platform::Font::boldSystemFontOfSize(16));
    flblBattery_->setTextColor(pattern("Gradient20.png"));
    flblBattery_->setTextAlignment(platform::TextAlignmentRight);

    // The ads strip is made at y 480 and moved at once to 432, which is 48 points up from the
    // bottom of a 480-point screen.
    viewAdsDisplay_ = new platform::View(QRectF(0, 480, 320, 48));
    viewAdsDisplay_->setFrame(QRectF(0, 432, 320, 48));
    v->addSubview(viewAdsDisplay_);
    btnAdDVN_ = new platform::Button(platform::Button::TypeCustom);
    btnAdDVN_->setFrame(QRectF(0, 0, 320, 48));
    btnAdDVN_->setImage(image("DVN-Ad.png"), platform::Button::StateNormal);
    btnAdDVN_->setImage(image("DVN-Ad.png"), platform::Button::StateHighlighted);
    btnAdDVN_->addTarget(this, [this](platform::Button*) { btnLiteVersionIntro_Tapped(); }, platform::Button::TouchUpInside);
    viewAdsDisplay_->addSubview(btnAdDVN_);

    const QRectF rootFrame = v->frame();
    platform::consoleLog(QStringLiteral("frame=%1 %2").arg(rootFrame.width(), 0, 'f', 6).arg(rootFrame.height(), 0, 'f', 6));

    // The black dimming overlay covers the root view and starts transparent. It ignores touches so
    // slides reach the controller, and it is brought to the front so it dims everything added
    // before it.
    viewOverlay_ = new platform::View(rootFrame);
    viewOverlay_->setBackgroundColor(platform::Color::black());
    viewOverlay_->setAlpha(0.0);
    viewOverlay_->setUserInteractionEnabled(false);
    v->addSubview(viewOverlay_);
    v->bringSubviewToFront(viewOverlay_);

    // The promotion button rises 48 points, to 400. The info button goes from 500 to 452, plus 88
    // on the tall screen, which gives 540.
    btnLiteVersionIntro_->setFrame(btnLiteVersionIntro_->frame().translated(0, -48));
    btnInfo_->setFrame(btnInfo_->frame().translated(0, -48 + iphoneOffsetAdder_));
    platform::consoleLog(QStringLiteral("btn Frame=%1").arg(describeRect(btnInfo_->frame())));
}

void FlipClockViewController::redisplayAllDigits()
{
    // Asks the digit, date and weather labels to redraw after a layout has changed their fonts and
    // frames.
    for (platform::View* l : {static_cast<platform::View*>(digitHH1()), static_cast<platform::View*>(digitHH2()),
                              static_cast<platform::View*>(digitMM1()), static_cast<platform::View*>(digitMM2()),
                              static_cast<platform::View*>(flblDate_), static_cast<platform::View*>(flblWeather_)})
        l->setNeedsDisplay();
}

// ------------------------------------------------------------------ show, hide

void FlipClockViewController::viewWillJustShow(int interfaceOrientation)
{
    // view() is called for its effect of making the view exist before the layout reads it.
    view();
    shouldAutorotateToInterfaceOrientation(interfaceOrientation);

    // start restarts the 2-hour refresh, and the immediate call shows the waiting text and begins
    // the location poll.
    timerWeatherRefresh_.start();
    refreshWeatherCityInfo();

    viewOverlay_->setAlpha(0.0);
    // Settings are read here, before the first tick, because the tick formats the hour with
    // is24HourFormat_.
    shouldSlideToDim_ = settingIs(SETTING_MISC_SLIDE_TO_DIM, QStringLiteral("1"));
    is24HourFormat_ = settingIs(SETTING_CLOCK_FLIP_24_HOUR_FORMAT, QStringLiteral("1"));

    // The first tick runs at once, so the digits show the current time instead of the placeholders
    // until the next second.
    timerUpdateTime_.start();
    timerUpdateTime_Fired();

    updateNextAlarmFireDate();
    flblDate_->setHidden(!settingIs(SETTING_CLOCK_FLIP_SHOW_DATE, QStringLiteral("1")));
    // This face becomes the overlay's delegate while it is shown, so stop and snooze reports come
    // here.
    AlarmStopSnoozeViewController::sharedInstance()->setDelegate(this);

    // Only a stored "0" hides the battery; a missing setting shows it.
    const bool batteryHidden = settingIs(SETTING_MISC_BATTERY_DISPLAY_ON, QStringLiteral("0"));
    flblBattery_->setHidden(batteryHidden);
    viewBatteryInternal_->setHidden(batteryHidden);
    imgViewBattery_->setHidden(batteryHidden);
    // Sets the fill width and percentage now rather than waiting for a battery event.
    batteryLevelDidChange();
}

void FlipClockViewController::viewWillJustHide()
{
    // The blink timer keeps running; only the end of ringing stops it.
    timerUpdateTime_.stop();
    timerLocation_.stop();
    timerWeatherRefresh_.stop();
}

// ------------------------------------------------------------------ tick

void FlipClockViewController::timerUpdateTime_Fired()
{
    // One reading of the clock for the whole tick, so the digits, AM/PM and
    // the date always agree (also across midnight).
    const QDateTime now = platform::Clock::shared().now();
    const QTime t = now.time();

    int hour = t.hour();
    if (!is24HourFormat_) {
        flblAMPM_->setHidden(false);
        flblAMPM_->setText(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
        // Examples: 00:30 shows AM with hour 12, and 13:05 shows PM with hour 1.
        hour = hour % 12 == 0 ? 12 : hour % 12;
    } else {
        flblAMPM_->setHidden(true);
    }
    // Four characters, with hours and minutes zero-padded. 9:05 gives "0905", so the first hour
    // card goes blank and "9", "0" and "5" fill the rest; 07:45 in 24-hour mode does the same.
    const QString hhmm = QStringLiteral("%1%2").arg(hour, 2, 10, QLatin1Char('0')).arg(t.minute(), 2, 10, QLatin1Char('0'));
    // The leading hour zero is blanked in both modes.
    digitHH1()->setText(hhmm.at(0) == QLatin1Char('0') ? QString() : QString(hhmm.at(0)));
    // Runs between the two hour digits so the layout sees the first digit's new blank state before
    // the second digit is filled.
    updateLayoutOfHourDigits();
    digitHH2()->setText(QString(hhmm.at(1)));
    digitMM1()->setText(QString(hhmm.at(2)));
    digitMM2()->setText(QString(hhmm.at(3)));
    // The C locale keeps day and month names in English whatever the device language; the result
    // is upper-cased.
    flblDate_->setText(QLocale::c().toString(now.date(), QStringLiteral("ddd, d MMM")).toUpper());
    // A label redraws itself when its text changes; nothing else needs a
    // repaint on a tick.
}

void FlipClockViewController::updateLayoutOfHourDigits()
{
    const bool blank = digitHH1()->text().isEmpty();
    // The hinge joins two hour cards; over a single one it would cut the digit.
    imgViewFlipHandle_->setHidden(blank);
    // Portrait moves the second hour card from x 90 to x 52 when the first card is blank.
    // Landscape moves it from 143 to 91, both plus the landscape shift.
    if (lastReportedOrientation_ == 1 || lastReportedOrientation_ == 2) {
        digitHH2()->setFrame(QRectF(blank ? 52 : 90, 190, 70, 100));
        return;
    }
    const QPointF d = landscapeShift(iphoneOffsetAdder_);
    digitHH2()->setFrame(QRectF(d.x() + (blank ? 91 : 143), d.y() + 93, 100, 140));
}

// ------------------------------------------------------------------ layouts

bool FlipClockViewController::shouldAutorotateToInterfaceOrientation(int interfaceOrientation)
{
    view();
    // Stored for later: the hour layout, the dimming span, the weather label and the ringing
    // overlay all read this value.
    lastReportedOrientation_ = interfaceOrientation;
    // The shared overlay is told too, so a ringing alarm's overlay turns with the face.
    AlarmStopSnoozeViewController::sharedInstance()->adjustOrientation(interfaceOrientation);
    if (facesupport::isLandscape(interfaceOrientation))
        updateLayoutForLandscapeOrientation();
    else
        updateLayoutForPortraitOrientation();
    redisplayAllDigits();
    updateWeatherLabel();
    return true;
}

void FlipClockViewController::updateLayoutForPortraitOrientation()
{
    // Only positions near the bottom depend on the screen. For example, the info button goes to y
    // 452, or to 540 on the tall screen.
    const int off = iphoneOffsetAdder_;
    view()->setBackgroundColor(pattern("BGFlipClock-Portrait.png"));
    digitHH1()->setFrame(QRectF(20, 190, 70, 100));
    updateLayoutOfHourDigits();
    digitMM1()->setFrame(QRectF(175, 190, 70, 100));
    digitMM2()->setFrame(QRectF(245, 190, 70, 100));
    for (platform::Label* d : digits_) {
        d->setFont(platform::Font::fontWithName(QStringLiteral("Helvetica-Bold"), 100));
        d->setTextColor(pattern("GradientDigits-Portrait.png"));
    }
    flblDate_->setFrame(QRectF(18, 296, 140, 20));
    flblDate_->setFont(platform::Font::boldSystemFontOfSize(16));
    flblWeather_->setFrame(QRectF(55, 160, 140, 20));
    flblWeather_->setFont(platform::Font::boldSystemFontOfSize(15));
    imgViewAlarm_->setFrame(QRectF(18, 160, 18, 18));
    flblAMPM_->setFrame(QRectF(275, 160, 140, 20));
    flblAMPM_->setFont(platform::Font::boldSystemFontOfSize(16));
    for (platform::Label* l : {flblAMPM_, flblWeather_, flblDate_})
        l->setTextColor(pattern("Gradient20.png"));
    imgViewBattery_->setFrame(QRectF(275, 299, 26, 14));
    const QRectF b = imgViewBattery_->frame();
    // The fill sits 3 points inside the battery image and keeps its width, which only
    // batteryLevelDidChange sets.
    viewBatteryInternal_->setFrame(QRectF(b.x() + 3, b.y() + 3, viewBatteryInternal_->frame().width(), 8));
    flblBattery_->setFrame(QRectF(190, 296, 80, 20));
    viewOverlay_->setFrame(QRectF(0, 0, 320, 480 + off));
    imgLines_[0]->setFrame(QRectF(5, 49, 60, 2));
    imgLines_[1]->setFrame(QRectF(0, 49, 55, 2));
    imgLines_[2]->setFrame(QRectF(0, 49, 60, 2));
    imgLines_[3]->setFrame(QRectF(0, 49, 55, 2));
    imgViewFlipHandle_->setFrame(QRectF(79.5, 225, 5, 31));
    // Any running promotion bounce is cut off before the button is placed for this orientation.
    btnLiteVersionIntro_->removeAllAnimations();
    btnInfo_->setFrame(QRectF(292, 452 + off, 28, 28));
    platform::consoleLog(QStringLiteral("btn Frame=%1").arg(describeRect(btnInfo_->frame())));
    btnLiteVersionIntro_->setFrame(QRectF(3, 400 + off, 21, 26));
    viewAdsDisplay_->setFrame(QRectF(0, 432 + off, 320, 48));
    btnAdDVN_->setFrame(viewAdsDisplay_->bounds());
    btnAdDVN_->setImage(image("DVN-Ad.png"), platform::Button::StateNormal);
    btnAdDVN_->setImage(image("DVN-Ad.png"), platform::Button::StateHighlighted);
}

void FlipClockViewController::updateLayoutForLandscapeOrientation()
{
    const int off = iphoneOffsetAdder_;
    // Every landscape position adds the shift: +45 x on the tall screen, or -8 x and -6 y on the
    // short one. So the first hour card lands at x 88 or x 35.
    const QPointF d = landscapeShift(off);
    const double dx = d.x(), dy = d.y();
    view()->setBackgroundColor(pattern(off == 88 ? "BGFlipClock-Landscape-iPhone5.png" : "BGFlipClock-Landscape.png"));
    digitHH1()->setFrame(QRectF(dx + 43, dy + 93, 100, 140));
    updateLayoutOfHourDigits();
    digitMM1()->setFrame(QRectF(dx + 260, dy + 93, 100, 140));
    digitMM2()->setFrame(QRectF(dx + 365, dy + 93, 100, 140));
    for (platform::Label* l : digits_) {
        l->setFont(platform::Font::fontWithName(QStringLiteral("Helvetica-Bold"), 160));
        l->setTextColor(pattern("GradientDigits-Landscape.png"));
    }
    flblDate_->setFrame(QRectF(dx + 50, dy + 255, 140, 20));
    flblDate_->setFont(platform::Font::boldSystemFontOfSize(16));
    flblWeather_->setFrame(QRectF(dx + 80, dy + 45, 160, 20));
    flblWeather_->setFont(platform::Font::boldSystemFontOfSize(15));
    imgViewAlarm_->setFrame(QRectF(dx + 45, dy + 45, 18, 18));
    flblAMPM_->setFrame(QRectF(dx + 420, dy + 45, 140, 20));
    flblAMPM_->setFont(platform::Font::boldSystemFontOfSize(16));
    for (platform::Label* l : {flblAMPM_, flblWeather_, flblDate_})
        l->setTextColor(pattern("Gradient20.png"));
    imgViewBattery_->setFrame(QRectF(dx + 420, dy + 258, 26, 14));
    const QRectF b = imgViewBattery_->frame();
    viewBatteryInternal_->setFrame(QRectF(b.x() + 3, b.y() + 3, viewBatteryInternal_->frame().width(), 8));
    flblBattery_->setFrame(QRectF(dx + 335, dy + 255, 80, 20));
    imgLines_[0]->setFrame(QRectF(4, 64, 90, 2));
    imgLines_[1]->setFrame(QRectF(4, 64, 82, 2));
    imgLines_[2]->setFrame(QRectF(4, 64, 90, 2));
    imgLines_[3]->setFrame(QRectF(4, 64, 82, 2));
    imgViewFlipHandle_->setFrame(QRectF(dx + 133.5, dy + 143, 5, 31));
    btnLiteVersionIntro_->removeAllAnimations();
    // The info button sits 452 points in, or 540 on the tall screen, at the right edge of a 480-
    // or 568-point-wide view.
    btnInfo_->setFrame(QRectF(452 + off, 292, 28, 28));
    btnLiteVersionIntro_->setFrame(QRectF(3, 252, 21, 26));
    viewOverlay_->setFrame(QRectF(0, 0, 480 + off, 320));
    // In landscape the ads strip is 32 points high and starts at y 287.
    viewAdsDisplay_->setFrame(QRectF(0, 287, 480 + off, 32));
    btnAdDVN_->setFrame(viewAdsDisplay_->bounds());
    const char* ad = off == 0 ? "QVT-Ad-Landscape.png" : "QVT-Ad-Landscape-i5.png";
    btnAdDVN_->setImage(image(ad), platform::Button::StateNormal);
    btnAdDVN_->setImage(image(ad), platform::Button::StateHighlighted);
}

// ------------------------------------------------------------------ weather, next alarm, battery

void FlipClockViewController::refreshWeatherCityInfo()
{
    // The label does not exist before the view is loaded; viewWillJustShow loads the view first.
    if (!isViewLoaded())
        return;
    const bool on = settingIs(SETTING_WEATHER_SHOW_WEATHER, QStringLiteral("1"));
    // A new wait replaces the one before, which would otherwise poll on
    // unseen until a fix came.
    if (on)
        timerLocation_.start();
    // The dots stand in until a reply arrives. With weather off, the label is hidden and no poll
    // starts.
    flblWeather_->setText(QStringLiteral("....."));
    flblWeather_->setHidden(!on);
}

void FlipClockViewController::locationTimer_Fired()
{
    FaceWeatherSource* source = FaceWeatherSource::shared();
    // With no source the coordinate stays 0, 0, which isUsableFix rejects. So a null source is
    // never used below, and the poll keeps running.
    const FaceWeatherSource::Coordinate c = source ? source->currentLocation() : FaceWeatherSource::Coordinate{};
    if (!faceweather::isUsableFix(c))
        return;
    // Polling stops before the request, so one fix leads to one request; the answer comes to
    // didUpdateWeatherAndCityInfo.
    timerLocation_.stop();
    source->setDelegate(this);
    source->updateWeatherAndCityForLocation(c.latitude, c.longitude);
}

void FlipClockViewController::didUpdateWeatherAndCityInfo(const FaceWeatherInfo& info)
{
    // The reply is kept so that a later layout change can rebuild the label in the new
    // orientation's form.
    lastFetchedWeatherCityInfo_ = info;
    updateWeatherLabel();
}

void FlipClockViewController::updateWeatherLabel()
{
    const FaceWeatherInfo& r = lastFetchedWeatherCityInfo_;
    // No Celsius text means no reply has arrived yet, so the waiting dots stay.
    if (r.CurrentTemperatureC.isNull())
        return;
    // Anything but Fahrenheit shows Celsius, the default.
    const QString& current = settingIs(SETTING_WEATHER_CELCIUS_FAHRENHEIT, QStringLiteral("FAHRENHEIT")) ? r.CurrentTemperatureF
                                                                                                      : r.CurrentTemperatureC;
    const faceweather::WeatherLook look = faceweather::weatherLook(r.CurrentWeatherCondition);
    // An unknown condition leaves its parts out rather than showing blanks.
    QStringList parts;
    if (facesupport::isLandscape(lastReportedOrientation_) && !look.abbreviation.isEmpty())
        parts << look.abbreviation;
    if (!look.symbol.isEmpty())
        parts << look.symbol;
    // In landscape with a known condition the label joins abbreviation, symbol and temperature
    // with two spaces, as in "<abbreviation>  <symbol>  21°"; portrait leaves out the
    // abbreviation.
    parts << QStringLiteral("%1\u00B0").arg(current);
    flblWeather_->setText(parts.join(QStringLiteral("  ")));
}

void FlipClockViewController::updateNextAlarmFireDate()
{
    // Full alpha when a next alarm exists and 0.1 when there is none. 0.1 is also the low end of
    // the blink, which rises again from 0.11 or below.
    imgViewAlarm_->setAlpha(AlarmsManager::sharedInstance().getStringFireDateOfNextAlarm() ? 1.0 : 0.1);
}

void FlipClockViewController::batteryLevelDidChange()
{
    if (!isViewLoaded())
        return;
    // Example: a level of 0.5 sets a 9-point fill and "50%"; an unknown level shows as 0.7.
    const float level = facesupport::shownBatteryLevel();
    QRectF f = viewBatteryInternal_->frame();
    f.setWidth(facesupport::batteryFillWidth(level));
    viewBatteryInternal_->setFrame(f);
    flblBattery_->setText(facesupport::batteryText(level));
}

// ------------------------------------------------------------------ ringing

void FlipClockViewController::fireAlarmWithID(int alarmID)
{
    // Loads the view so the overlay has a superview to attach to. The stop callback ends an
    // earlier alarm that is still on the overlay.
    view();
    facesupport::presentRingingAlarm(
        this, timerBlinkAlarmIcon_, alarmID, lastReportedOrientation_, [this](int id) { stopAlarmWithID(id); },
        [this] { timerBlinkAlarmIcon_Fired(); });
}

void FlipClockViewController::timerBlinkAlarmIcon_Fired()
{
    const double a = imgViewAlarm_->alpha();
    platform::consoleLog(QString::number(a, 'f', 6));
    double target;
    // Near full (above 0.98) fades to 0.1, and at 0.11 or below rises to 1.0, over one second. An
    // alpha between the two is left alone.
    if (a > 0.11 && a > 0.98)
        target = 0.1;
    else if (a <= 0.11)
        target = 1.0;
    else
        return;
    platform::View::animate(1.0, 0.0, platform::ViewAnimationOptionAllowUserInteraction,
                            [this, target] { imgViewAlarm_->setAlpha(target); });
}

// Stopping ends the blink and tells the alarm engine. The icon is refreshed only by the overlay's
// callbacks below.
void FlipClockViewController::stopAlarmWithID(int alarmID) { facesupport::endRinging(timerBlinkAlarmIcon_, facesupport::RingingEnd::Stop, alarmID); }

void FlipClockViewController::didStopAlarm(int alarmID)
{
    // After the engine has dealt with the alarm, the icon shows whether any next alarm remains.
    stopAlarmWithID(alarmID);
    updateNextAlarmFireDate();
}

void FlipClockViewController::didSnoozeAlarm(int alarmID)
{
    facesupport::endRinging(timerBlinkAlarmIcon_, facesupport::RingingEnd::Snooze, alarmID);
    updateNextAlarmFireDate();
}

void FlipClockViewController::didAutoSnoozeAlarm(int alarmID)
{
    facesupport::endRinging(timerBlinkAlarmIcon_, facesupport::RingingEnd::AutoSnooze, alarmID);
    updateNextAlarmFireDate();
}

// ------------------------------------------------------------------ dimming, info button, promotion

void FlipClockViewController::touchesBegan(const platform::TouchSet& touches)
{
    // The start point is kept only while slide-to-dim is on; with the setting off, moves are
    // ignored.
    if (shouldSlideToDim_ && !touches.isEmpty())
        lastSwipeLocation_ = touches.first().locationInView(view());
}

void FlipClockViewController::touchesMoved(const platform::TouchSet& touches)
{
    if (!shouldSlideToDim_ || touches.isEmpty())
        return;
    const QPointF p = touches.first().locationInView(view());
    // Each move changes the alpha by the distance since the last point, which is then replaced, so
    // the steps add up. In landscape, alpha 0.5 and a 90-point move up give 0.5 - 0.9 × 90 / 270 =
    // 0.2.
    viewOverlay_->setAlpha(facesupport::dimmedAlpha(viewOverlay_->alpha(), lastSwipeLocation_.y(), p.y(), lastReportedOrientation_));
    lastSwipeLocation_ = p;
}

// Nothing to finish here: the alpha stays where the slide left it.
void FlipClockViewController::touchesEnded(const platform::TouchSet&) {}

void FlipClockViewController::btnInfo_Tapped()
{
    // Only posts the notification; opening the settings is left to its observer.
    platform::NotificationCenter::defaultCenter().post(NOTIFICATION_CLOCK_INTO_BUTTON_PRESSED);
}

void FlipClockViewController::hideHouseAd()
{
    // Does nothing when the ads view is null.
    if (viewAdsDisplay_)
        viewAdsDisplay_->setHidden(true);
}

void FlipClockViewController::btnLiteVersionIntro_Tapped() { facesupport::openPaidEditionStorePage(); }

void FlipClockViewController::startBtnLiteVersionIntroAnimation()
{
    // A lambda with no captures converts to the plain function pointer the bounce takes. The
    // context handed back is this face, so the cast restores it.
    facesupport::startPromotionBounce(this, btnLiteVersionIntro_, viewAdsDisplay_, btnInfo_, [](QObject* face) {
        static_cast<FlipClockViewController*>(face)->addAdRotorToAdsView();
    });
}

// Only writes a log line; no view is added to the ads area.
void FlipClockViewController::addAdRotorToAdsView() { platform::consoleLog(QStringLiteral("Adding AdRotor View")); }

QString FlipClockViewController::adRotorApplicationKey() const { return facesupport::adRotorApplicationKey(); }
