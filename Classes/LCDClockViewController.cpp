/*
 * Runs an LCD-style clock face as a singleton. It builds digit cells and glow labels, lays them
 * out for portrait or landscape, and updates them from timers. viewWillJustShow reads the colour,
 * mode, weather, 24-hour, week-start, seconds and dimming settings, lays out, and starts the
 * timers; viewWillJustHide stops them. Each second the tick sets the digits, colon, AM/PM marks
 * and weekday, then redraws only the changed cells, which the face view paints itself. Weather
 * runs in cycles: refreshWeatherCityInfo clears the labels and starts a 1 s location poll and a 12
 * s failure check, and a usable fix leads to a request whose reply didUpdateWeatherAndCityInfo
 * shows.
 */
#include "Classes/LCDClockViewController.h"

#include "engine/AlarmsManager.h"
#include "engine/AppNotifications.h"
#include "engine/DateTimeFormatter.h"
#include "Classes/FaceSupport.h"
#include "Classes/FaceWeatherSource.h"
#include "engine/SettingKeys.h"
#include "engine/SettingsManager.h"
#include "Classes/UIColor+UIColor_Expanded.h"

#include "platform/foundation/Application.h"
#include "platform/media/Battery.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Font.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

#include <cmath>

namespace {

// A missing setting reads as an empty string.
QString setting(const QString& key) { return SettingsManager::getSettingForKey(key).value_or(QString()); }
// Compares the optional with the value, so a missing setting never matches and every check falls
// to its "not set" side.
bool lcdSettingIs(const QString& key, const QString& value) { return SettingsManager::getSettingForKey(key) == value; }

// The colour's red, green and blue with another alpha; no colour reads as
// black.
platform::Color withAlpha(const platform::Color& c, double a)
{
    if (!UIColor_Expanded::canProvideRGBComponents(c))
        return platform::Color::rgba(0, 0, 0, a);
    return platform::Color::rgba(UIColor_Expanded::red(c), UIColor_Expanded::green(c), UIColor_Expanded::blue(c), a);
}

// The first two tables label the week row starting from Monday or Sunday. The third is always
// indexed from Monday, for the date label.
const char* const kWeekdaysFromMonday[7] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
const char* const kWeekdaysFromSunday[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
const char* const kShortWeekdays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

using faceweather::isUsableFix;
using faceweather::weatherLook;
using faceweather::WeatherLook;

} // namespace

LCDClockViewController* LCDClockViewController::sharedInstance()
{
    // The face is created on the first call through sharedInstanceMadeBy.
    return sharedInstanceMadeBy([] { return new LCDClockViewController; });
}

// The constructor only builds the colour table and configures the timers; none is started until
// the face is shown.
LCDClockViewController::LCDClockViewController()
    : Singleton("LCDClockViewController")
{
    // Converts 0-255 channels to the 0-1 range, fully opaque.
    auto rgb = [](int r, int g, int b) { return platform::Color::rgba(r / 255.0, g / 255.0, b / 255.0, 1.0); };
    // Keys are the colour setting values; viewWillJustShow and updateNextAlarmFireDate look them
    // up, and the key also names the background and star images.
    allLCDColors_ = {
        {QStringLiteral("Blue LCD"), rgb(29, 152, 255)},  {QStringLiteral("Cyan LCD"), rgb(0, 243, 255)},
        {QStringLiteral("Green LCD"), rgb(171, 255, 22)}, {QStringLiteral("Orange LCD"), rgb(255, 143, 51)},
        {QStringLiteral("Pink LCD"), rgb(255, 73, 167)},  {QStringLiteral("Red LCD"), rgb(255, 25, 33)},
        {QStringLiteral("Yellow LCD"), rgb(255, 228, 50)},
    };
    // 88 when the main screen is 568 high, else 0. The layouts add it to the bottom or right edge
    // positions and sizes.
    iphoneOffsetAdder_ = platform::Application::shared().mainScreenSize().height() == 568 ? 88 : 0;
    // Ticks just after each second turns, on the wake-up the ring check shares.
    connect(&timerUpdateTime_, &platform::SecondTimer::timeout, this, &LCDClockViewController::timerUpdateTime_Fired);
    // The blink timer is handed to the ringing helpers; nothing here starts it.
    timerBlinkAlarmIcon_.setInterval(1000);
    connect(&timerBlinkAlarmIcon_, &QTimer::timeout, this, &LCDClockViewController::timerBlinkAlarmIcon_Fired);
    // Every 7200 s, or 2 hours, a new weather cycle starts.
    timerWeatherRefresh_.setInterval(7200 * 1000);
    connect(&timerWeatherRefresh_, &QTimer::timeout, this, &LCDClockViewController::refreshWeatherCityInfo);
    // Polls for a location every second until a usable fix arrives.
    timerLocation_.setInterval(1000);
    connect(&timerLocation_, &QTimer::timeout, this, &LCDClockViewController::locationTimer_Fired);
    // Fires once, 12 s after each cycle starts.
    timerWeatherUpdateFailed_.setSingleShot(true);
    timerWeatherUpdateFailed_.setInterval(12 * 1000);
    connect(&timerWeatherUpdateFailed_, &QTimer::timeout, this, &LCDClockViewController::weatherUpdateFailed_Fired);
}

LCDClockViewController::~LCDClockViewController()
{
    // Clears the delegate only if it is still this face, so a registration made by another face
    // stays.
    if (AlarmStopSnoozeViewController::sharedInstance()->delegate() == this)
        AlarmStopSnoozeViewController::sharedInstance()->setDelegate(nullptr);
    FaceWeatherSource::listenerGone(this);
}

namespace {
// The face's own view draws its digit cells, the lowest of its subviews,
// over its background in the one painter of its redraw. They are found
// among its children, which outlive the controller.
class LCDFaceView : public platform::View {
public:
    // Paints every digit child that meets the dirty rect with the painter of this redraw. Children
    // that are not digit views are skipped.
    void drawRect(QPainter& p, const QRectF& rect) override
    {
        for (QObject* child : children())
            if (auto* d = qobject_cast<LCDDigitView*>(child); d && d->frame().intersects(rect))
                d->drawInParent(p);
    }
};
} // namespace

void LCDClockViewController::loadView()
{
    auto* v = new LCDFaceView;
    // The root view covers the screen size for the current orientation, starting at the origin.
    v->setFrame(QRectF(QPointF(0, 0), platform::screenSizeForOrientation(interfaceOrientation())));
    setView(v);
}

void LCDClockViewController::viewDidLoad()
{
    // Hiding the ads and the promotion button must follow setupLCDDigits, which creates both.
    setupLCDDigits();
    viewAdsDisplay_->setHidden(true);
    btnLiteVersionIntro_->setHidden(true);
}

// Labels get a clear background and are stacked in call order, each above the ones added before.
GlowLabel* LCDClockViewController::addLabel(int alignment, double fontSize, const QString& fontName)
{
    auto* l = new GlowLabel;
    l->setBackgroundColor(platform::Color::clear());
    l->setTextAlignment(alignment);
    l->setFont(platform::Font::fontWithName(fontName, fontSize));
    view()->addSubview(l);
    return l;
}

// Order matters: the digits go in first so they are the lowest subviews, and the overlay goes in
// last and is raised to the front so dimming covers everything.
void LCDClockViewController::setupLCDDigits()
{
    platform::View* v = view();
    // Each digit is drawn by the face view's drawRect instead of by itself.
    for (auto*& d : digits_) {
        d = new LCDDigitView;
        d->setDrawnBySuperview(true);
        v->addSubview(d);
    }
    // Both colons start at value 11; the portrait layout switches the first to 12 in vertical
    // mode.
    digitColon1()->setDigit(11);
    digitColon2()->setDigit(11);
    using platform::TextAlignmentCenter, platform::TextAlignmentLeft, platform::TextAlignmentRight;
    lblPM_ = addLabel(TextAlignmentRight, 20);
    lblPM_->setText(QStringLiteral("PM"));
    lblAM_ = addLabel(TextAlignmentRight, 20);
    lblAM_->setText(QStringLiteral("AM"));
    lblCityName_ = addLabel(TextAlignmentCenter, 20);
    lblWeather1_ = addLabel(TextAlignmentCenter, 50);
    lblWeather2_ = addLabel(TextAlignmentLeft, 25);
    lblWeather3_ = addLabel(TextAlignmentLeft, 25);
    lblWeatherDescription_ = addLabel(TextAlignmentCenter, 20);
    lblWeatherStatus_ = addLabel(TextAlignmentCenter, 18);
    lblWeatherIcon_ = addLabel(TextAlignmentCenter, 80, QStringLiteral("Arial"));
    lblDate_ = addLabel(TextAlignmentCenter, 24);
    // Weekday labels rest at alpha 0.3, and the tick raises the current day to 1.0.
    for (auto*& w : lblAllWeekdays_) {
        w = addLabel(TextAlignmentLeft, 17);
        w->setAlpha(0.3);
    }
    lblBattery_ = addLabel(TextAlignmentRight, 17);
    // The icons are masks: the face colour shows through the shape, the
    // face's own background around it.
    imgViewAlarm_ = new platform::ImageView(platform::Image::imageNamed(QStringLiteral("alarmIcon.png")));
    imgViewAlarm_->setContentMasksBackground(true);
    v->addSubview(imgViewAlarm_);
    imgViewBattery_ = new platform::ImageView(platform::Image::imageNamed(QStringLiteral("Battery.png")));
    imgViewBattery_->setContentMasksBackground(true);
    v->addSubview(imgViewBattery_);
    viewBatteryInternal_ = new platform::View;
    viewBatteryInternal_->setUserInteractionEnabled(false);
    v->addSubview(viewBatteryInternal_);
    lblNextAlarmFireDate_ = addLabel(TextAlignmentLeft, 17);

    // The ads view holds one button filling its bounds that opens the paid edition page, as the
    // promotion button does.
    viewAdsDisplay_ = new platform::View;
    v->addSubview(viewAdsDisplay_);
    btnAdDVN_ = new platform::Button(platform::Button::TypeCustom);
    btnAdDVN_->addTarget(this, [this](platform::Button*) { btnLiteVersionIntro_Tapped(); }, platform::Button::TouchUpInside);
    viewAdsDisplay_->addSubview(btnAdDVN_);

    // The info and promotion buttons.
    btnLiteVersionIntro_ = new platform::Button(platform::Button::TypeCustom);
    v->addSubview(btnLiteVersionIntro_);
    btnInfo_ = new platform::Button(platform::Button::TypeCustom);
    btnInfo_->setImage(platform::Image::imageNamed(QStringLiteral("InfoButton.png")), platform::Button::StateNormal);
    btnInfo_->setContentMasksBackground(true);
    btnInfo_->addTarget(this, [this](platform::Button*) { btnInfo_TappedDown(); }, platform::Button::TouchDown);
    btnInfo_->addTarget(this, [this](platform::Button*) { btnInfo_TapDragOutside(); }, platform::Button::TouchDragOutside);
    btnInfo_->addTarget(this, [this](platform::Button*) { btnInfo_Tapped(); }, platform::Button::TouchUpInside);
    v->addSubview(btnInfo_);

    // The overlay is black, starts fully transparent and ignores touches; dragging raises or
    // lowers its alpha to dim the face.
    viewOverlay_ = new platform::View;
    viewOverlay_->setBackgroundColor(platform::Color::black());
    viewOverlay_->setAlpha(0.0);
    viewOverlay_->setUserInteractionEnabled(false);
    v->addSubview(viewOverlay_);
    v->bringSubviewToFront(viewOverlay_);
}

void LCDClockViewController::redisplayAllDigits()
{
    // Marks every cell dirty, for example after the digit colour changes.
    for (LCDDigitView* d : digits_)
        d->setNeedsDisplay();
}

// ------------------------------------------------------------------ show, hide

void LCDClockViewController::viewWillJustShow(int interfaceOrientation)
{
    // Loads the view before any subview is touched.
    view();
    strLCDColor_ = setting(SETTING_CLOCK_LCD_COLOR);
    isVerticalModeOn_ = lcdSettingIs(SETTING_CLOCK_LCD_VERTICAL_MODE, QStringLiteral("1"));
    isWeatherDisplayOn_ = lcdSettingIs(SETTING_WEATHER_SHOW_WEATHER, QStringLiteral("1"));
    // The layout runs after the colour, vertical and weather settings are read, because it picks
    // frames and the background image from them.
    shouldAutorotateToInterfaceOrientation(interfaceOrientation);

    // Starting the refresh timer restarts its 2-hour period.
    timerWeatherRefresh_.start();
    refreshWeatherCityInfo();

    // The digit colour is set for the digit class as a whole, then every cell is redrawn with it.
    LCDDigitView::setLCDColor(strLCDColor_);
    redisplayAllDigits();

    // An unknown colour name yields a null colour, which leaves the label text colours as they
    // were.
    const platform::Color c = allLCDColors_.value(strLCDColor_);
    if (!c.isNull()) {
        for (GlowLabel* l : {lblPM_, lblAM_, lblCityName_, lblWeatherDescription_, lblWeather3_, lblWeather2_, lblWeather1_,
                             lblWeatherStatus_, lblWeatherIcon_, lblDate_})
            l->setTextColor(c);
    }

    // The battery fill and outline always get the colour at 0.85 alpha; withAlpha turns a colour
    // without RGB parts into black.
    viewBatteryInternal_->setBackgroundColor(withAlpha(c, 0.85));
    imgViewBattery_->setBackgroundColor(withAlpha(c, 0.85));
    if (!c.isNull())
        lblBattery_->setTextColor(c);
    // The battery is hidden only when the setting is exactly "0", so a missing setting shows it.
    const bool batteryHidden = lcdSettingIs(SETTING_MISC_BATTERY_DISPLAY_ON, QStringLiteral("0"));
    viewBatteryInternal_->setHidden(batteryHidden);
    imgViewBattery_->setHidden(batteryHidden);
    lblBattery_->setHidden(batteryHidden);

    view()->setNeedsDisplay();

    is24HourFormat_ = lcdSettingIs(SETTING_CLOCK_LCD_24_HOUR_FORMAT, QStringLiteral("1"));
    // The week starts on Monday only for a case-insensitive "Mon"; anything else, empty included,
    // starts on Sunday.
    doesWeekBeginOnMonday_ = setting(SETTING_CLOCK_LCD_WEEK_BEGINS_ON).compare(QLatin1String("Mon"), Qt::CaseInsensitive) == 0;
    const char* const* names = doesWeekBeginOnMonday_ ? kWeekdaysFromMonday : kWeekdaysFromSunday;
    for (int i = 0; i < 7; ++i) {
        if (!c.isNull())
            lblAllWeekdays_[i]->setTextColor(c);
        lblAllWeekdays_[i]->setText(QString::fromLatin1(names[i]));
        // The week row is hidden here; the tick still sets each label's alpha.
        lblAllWeekdays_[i]->setHidden(true);
    }
    // The date label shows only when the setting is "1".
    lblDate_->setHidden(!lcdSettingIs(SETTING_CLOCK_LCD_SHOW_WEEKDAY, QStringLiteral("1")));

    updateNextAlarmFireDate();
    lblNextAlarmFireDate_->setHidden(!lcdSettingIs(SETTING_CLOCK_LCD_SHOW_NEXT_ALARM, QStringLiteral("1")));

    // Seconds are hidden only for "0"; dimming is on only for "1".
    areSecondsHidden_ = lcdSettingIs(SETTING_CLOCK_LCD_SHOW_SECONDS, QStringLiteral("0"));
    shouldSlideToDim_ = lcdSettingIs(SETTING_MISC_SLIDE_TO_DIM, QStringLiteral("1"));

    if (!c.isNull()) {
        lblNextAlarmFireDate_->setTextColor(c);
        btnInfo_->setBackgroundColor(c);
    }
    // The star image is named from the colour, for example "Blue LCD" gives "Star-Blue LCD.png".
    btnLiteVersionIntro_->setImage(platform::Image::imageNamed(QStringLiteral("Star-%1.png").arg(strLCDColor_)),
                                   platform::Button::StateNormal);
    // Resets any dimming left from a previous showing.
    viewOverlay_->setAlpha(0.0);

    // The tick is started and then run at once, so the digits are right before the first second
    // turns.
    timerUpdateTime_.start();
    timerUpdateTime_Fired();

    batteryLevelDidChange();
    // Registers for stop and snooze callbacks; the destructor undoes this.
    AlarmStopSnoozeViewController::sharedInstance()->setDelegate(this);
}

void LCDClockViewController::viewWillJustHide()
{
    // These are the four timers that show and the weather cycle start; the blink timer is left
    // alone.
    timerUpdateTime_.stop();
    timerWeatherUpdateFailed_.stop();
    timerLocation_.stop();
    timerWeatherRefresh_.stop();
}

// ------------------------------------------------------------------ tick

void LCDClockViewController::setDigitIfChanged(LCDDigitView* v, int digit, QRegion& changed)
{
    // Only a changed cell is drawn again: the face ticks all night.
    if (v->digit() == digit)
        return;
    v->setDigit(digit);
    // The cell's geometry is added to the tick's redraw region.
    changed += v->geometry();
}

void LCDClockViewController::timerUpdateTime_Fired()
{
    // One reading of the clock for the whole tick, so the digits, the marks
    // and the weekday always agree (also across midnight).
    const QDateTime now = platform::Clock::shared().now();
    const QTime t = now.time();
    int hour = t.hour();
    // In 12-hour mode both marks are visible and the inactive one is dimmed to 0.2.
    if (!is24HourFormat_) {
        lblAM_->setHidden(false);
        lblPM_->setHidden(false);
        const bool am = hour < 12;
        lblAM_->setAlpha(am ? 1.0 : 0.2);
        lblPM_->setAlpha(am ? 0.2 : 1.0);
        // Maps 0 to 12, 13 to 1 and 12 to 12.
        hour = hour % 12 == 0 ? 12 : hour % 12;
    } else {
        lblAM_->setHidden(true);
        lblPM_->setHidden(true);
    }
    const int minute = t.minute(), second = t.second();
    QRegion changed;
    // A zero tens digit uses value 10: hour 9 gives 10 and 9. Hidden seconds also use 10 for both
    // second cells.
    setDigitIfChanged(digitHH1(), hour / 10 == 0 ? 10 : hour / 10, changed);
    setDigitIfChanged(digitHH2(), hour % 10, changed);
    setDigitIfChanged(digitMM1(), minute / 10, changed);
    setDigitIfChanged(digitMM2(), minute % 10, changed);
    setDigitIfChanged(digitSS1(), areSecondsHidden_ ? 10 : second / 10, changed);
    setDigitIfChanged(digitSS2(), areSecondsHidden_ ? 10 : second % 10, changed);
    // The colon is off on even seconds, so second 37 shows it and 38 hides it. Hidden seconds keep
    // it off.
    const bool colonOff = areSecondsHidden_ || digitSS2()->digit() % 2 == 0;
    if (digitColon2()->isBlinkedOff() != colonOff) {
        digitColon2()->setBlinkedOff(colonOff);
        changed += digitColon2()->geometry();
    }
    // The first colon is made visible on every tick.
    digitColon1()->setHidden(false);
    // The changed cells are drawn now: a redraw left for later would wake
    // the event loop a second time every second.
    view()->redrawNow(changed);

    // The result indexes kShortWeekdays, which starts at Monday.
    int w = DateTimeFormatter::getWeekdayFromDate(now.date());
    const int mondayBased = w;
    // Shifts to the Sunday-first row: Monday 0 becomes 1 and Sunday 6 becomes 0.
    if (!doesWeekBeginOnMonday_)
        w = (w + 1) % 7;
    for (int i = 0; i < 7; ++i)
        lblAllWeekdays_[i]->setAlpha(i == w ? 1.0 : 0.3);
    // The date label keeps the Monday-based index whatever the week start.
    lblDate_->setText(QString::fromLatin1(kShortWeekdays[mondayBased]));
}

// ------------------------------------------------------------------ weather, next alarm, battery

void LCDClockViewController::refreshWeatherCityInfo()
{
    // A timer firing before the view exists does nothing.
    if (!isViewLoaded())
        return;
    // The setting is reread each cycle; when it is off the labels are hidden and no poll or
    // failure check starts.
    const bool on = lcdSettingIs(SETTING_WEATHER_SHOW_WEATHER, QStringLiteral("1"));
    if (on) {
        // A new cycle replaces the one before: its poll and failure check
        // would otherwise run on unseen.
        timerLocation_.start();
        timerWeatherUpdateFailed_.start();
    }
    // Old values are cleared and the status line reads FETCHING until a reply arrives.
    for (GlowLabel* l : {lblWeatherIcon_, lblWeatherDescription_, lblWeather3_, lblWeather2_, lblWeather1_, lblCityName_,
                         lblWeatherStatus_})
        l->setHidden(!on);
    for (GlowLabel* l : {lblCityName_, lblWeather2_, lblWeather3_, lblWeatherDescription_, lblWeather1_, lblWeatherIcon_})
        l->setText(QString());
    lblWeatherStatus_->setText(QStringLiteral("FETCHING WEATHER INFO..."));
    // Logs 0 when weather is on and 1 when it is off.
    platform::consoleLog(QStringLiteral("refreshWeatherCityInfo %1").arg(on ? 0 : 1));
}

void LCDClockViewController::locationTimer_Fired()
{
    FaceWeatherSource* source = FaceWeatherSource::shared();
    // Without a shared source the coordinate is a default one, and isUsableFix decides whether it
    // is used.
    const FaceWeatherSource::Coordinate c = source ? source->currentLocation() : FaceWeatherSource::Coordinate{};
    if (!isUsableFix(c))
        return;
    // The poll stops on the first usable fix, and one request is sent with the face as delegate.
    timerLocation_.stop();
    source->setDelegate(this);
    source->updateWeatherAndCityForLocation(c.latitude, c.longitude);
}

void LCDClockViewController::weatherUpdateFailed_Fired()
{
    // Reports failure only if no temperature is shown yet. A later reply still fills the labels
    // and clears this status.
    if (lblWeather1_->text().isEmpty())
        lblWeatherStatus_->setText(QStringLiteral("WEATHER UPDATE FAILED..."));
}

void LCDClockViewController::didUpdateWeatherAndCityInfo(const FaceWeatherInfo& info)
{
    // The setting and the layout are refreshed before the labels are filled, because the frames
    // depend on whether weather is shown.
    isWeatherDisplayOn_ = lcdSettingIs(SETTING_WEATHER_SHOW_WEATHER, QStringLiteral("1"));
    if (lastReportedOrientation_ == 3 || lastReportedOrientation_ == 4)
        updateLayoutForLandscapeOrientation();
    else
        updateLayoutForPortraitOrientation();
    lastFetchedWeatherCityInfo_ = info;
    // The city name is followed by a space.
    lblCityName_->setText(QStringLiteral("%1 ").arg(info.City));
    lblWeatherStatus_->setText(QString());
    updateWeatherLabel();
}

void LCDClockViewController::updateWeatherLabel()
{
    const FaceWeatherInfo& r = lastFetchedWeatherCityInfo_;
    // A null Celsius value means there is nothing to show, and the labels stay as they are.
    if (r.CurrentTemperatureC.isNull())
        return;
    platform::consoleLog(QStringLiteral("updateWeatherLabel %1").arg(r.CurrentTemperatureC));
    // Anything but Fahrenheit shows Celsius, the default.
    const bool f = lcdSettingIs(SETTING_WEATHER_CELCIUS_FAHRENHEIT, QStringLiteral("FAHRENHEIT"));
    const QString& current = f ? r.CurrentTemperatureF : r.CurrentTemperatureC;
    const QString& max = f ? r.TodayMaxTempF : r.TodayMaxTempC;
    const QString& min = f ? r.TodayMinTempF : r.TodayMinTempC;
    const WeatherLook look = weatherLook(r.CurrentWeatherCondition);

    // Example: "21" becomes "21°". Landscape prefixes five spaces, which the layouts trim or
    // re-add when the orientation changes.
    QString t = QStringLiteral("%1\u00B0").arg(current);
    if (lastReportedOrientation_ == 3 || lastReportedOrientation_ == 4)
        t = QStringLiteral("     %1").arg(t);
    lblWeather1_->setText(t);
    // With the city name setting off, the city label shows the condition abbreviation instead and
    // the description is emptied.
    if (!lcdSettingIs(SETTING_WEATHER_SHOW_CITY_NAME, QStringLiteral("1"))) {
        lblCityName_->setText(look.abbreviation);
        lblWeatherDescription_->setText(QString());
    } else {
        lblWeatherDescription_->setText(look.abbreviation);
    }
    lblWeatherIcon_->setText(look.symbol);
    lblWeather2_->setText(QStringLiteral(" %1\u00B0").arg(max));
    lblWeather3_->setText(QStringLiteral(" %1\u00B0").arg(min));
}

void LCDClockViewController::updateNextAlarmFireDate()
{
    const platform::Color c = allLCDColors_.value(strLCDColor_);
    const std::optional<QString> next = AlarmsManager::sharedInstance().getStringFireDateOfNextAlarm();
    // With no next alarm the text is empty and the alarm icon is dimmed to 0.2 of the face colour;
    // otherwise the icon is fully lit.
    if (!next) {
        lblNextAlarmFireDate_->setText(QString());
        imgViewAlarm_->setBackgroundColor(withAlpha(c, 0.2));
    } else {
        lblNextAlarmFireDate_->setText(*next);
        lblNextAlarmFireDate_->setAlpha(1.0);
        imgViewAlarm_->setBackgroundColor(withAlpha(c, 1.0));
    }
}

void LCDClockViewController::batteryLevelDidChange()
{
    // A battery event before the view is loaded is ignored.
    if (!isViewLoaded())
        return;
    const float level = facesupport::shownBatteryLevel();
    // Only the fill's width changes; its position and height come from the layout.
    QRectF f = viewBatteryInternal_->frame();
    f.setWidth(facesupport::batteryFillWidth(level));
    viewBatteryInternal_->setFrame(f);
    lblBattery_->setText(facesupport::batteryText(level));
}

// ------------------------------------------------------------------ ringing

void LCDClockViewController::fireAlarmWithID(int alarmID)
{
    view();
    // The helpers get the blink timer, the orientation, a stop callback and a blink callback.
    facesupport::presentRingingAlarm(
        this, timerBlinkAlarmIcon_, alarmID, lastReportedOrientation_, [this](int id) { stopAlarmWithID(id); },
        [this] { timerBlinkAlarmIcon_Fired(); });
}

void LCDClockViewController::timerBlinkAlarmIcon_Fired()
{
    const platform::Color bg = imgViewAlarm_->backgroundColor();
    const double a = bg.alpha();
    double target;
    // Acts only near the ends of the range: below 0.1 it fades up to 1, above 0.98 it fades down
    // to 0. In between, an animation is still running and nothing is done. The fade keeps the
    // colour's RGB and changes only the alpha.
    if (a < 0.1)
        target = 1.0;
    else if (a > 0.98)
        target = 0.0;
    else
        return;
    platform::View::animate(1.0, 0.0, platform::ViewAnimationOptionAllowUserInteraction,
                            [this, bg, target] { imgViewAlarm_->setBackgroundColor(withAlpha(bg, target)); });
}

void LCDClockViewController::stopAlarmWithID(int alarmID) { facesupport::endRinging(timerBlinkAlarmIcon_, facesupport::RingingEnd::Stop, alarmID); }

// Each end of ringing is followed by an update of the next-alarm label, since the next fire date
// may have changed.
void LCDClockViewController::didStopAlarm(int alarmID)
{
    stopAlarmWithID(alarmID);
    updateNextAlarmFireDate();
}

void LCDClockViewController::didSnoozeAlarm(int alarmID)
{
    facesupport::endRinging(timerBlinkAlarmIcon_, facesupport::RingingEnd::Snooze, alarmID);
    updateNextAlarmFireDate();
}

void LCDClockViewController::didAutoSnoozeAlarm(int alarmID)
{
    facesupport::endRinging(timerBlinkAlarmIcon_, facesupport::RingingEnd::AutoSnooze, alarmID);
    updateNextAlarmFireDate();
}

// ------------------------------------------------------------------ dimming, info button

void LCDClockViewController::touchesBegan(const platform::TouchSet& touches)
{
    // The start point is stored only when dimming is on; the touches are passed on to the
    // superview either way.
    if (shouldSlideToDim_ && !touches.isEmpty())
        lastSwipeLocation_ = touches.first().locationInView(view());
    if (platform::View* s = view()->superview())
        s->touchesBegan(touches);
}

void LCDClockViewController::touchesMoved(const platform::TouchSet& touches)
{
    if (!shouldSlideToDim_ || touches.isEmpty())
        return;
    const QPointF p = touches.first().locationInView(view());
    // The new alpha comes from the previous and current y and the orientation. Storing the point
    // makes each move count only from the last event.
    viewOverlay_->setAlpha(facesupport::dimmedAlpha(viewOverlay_->alpha(), lastSwipeLocation_.y(), p.y(), lastReportedOrientation_));
    lastSwipeLocation_ = p;
}

// Touch ends are not passed on.
void LCDClockViewController::touchesEnded(const platform::TouchSet&) {}

// Pressing dims the info button to 0.6; dragging outside or completing the tap restores 1.0.
void LCDClockViewController::btnInfo_TappedDown() { btnInfo_->setBackgroundColor(withAlpha(btnInfo_->backgroundColor(), 0.6)); }
void LCDClockViewController::btnInfo_TapDragOutside() { btnInfo_->setBackgroundColor(withAlpha(btnInfo_->backgroundColor(), 1.0)); }

void LCDClockViewController::btnInfo_Tapped()
{
    btnInfo_->setBackgroundColor(withAlpha(btnInfo_->backgroundColor(), 1.0));
    platform::NotificationCenter::defaultCenter().post(NOTIFICATION_CLOCK_INTO_BUTTON_PRESSED);
}

void LCDClockViewController::hideHouseAd()
{
    // Checked because the ads view exists only once the view is set up.
    if (viewAdsDisplay_)
        viewAdsDisplay_->setHidden(true);
}

void LCDClockViewController::btnLiteVersionIntro_Tapped() { facesupport::openPaidEditionStorePage(); }

void LCDClockViewController::startBtnLiteVersionIntroAnimation()
{
    facesupport::startPromotionBounce(this, btnLiteVersionIntro_, viewAdsDisplay_, btnInfo_, [](QObject* face) {
        // The helper hands the face back as a QObject, which is cast back to call the ad hook.
        static_cast<LCDClockViewController*>(face)->addAdRotorToAdsView();
    });
}

// Only logs.
void LCDClockViewController::addAdRotorToAdsView() { platform::consoleLog(QStringLiteral("Adding AdRotor View")); }

QString LCDClockViewController::adRotorApplicationKey() const { return facesupport::adRotorApplicationKey(); }

// ------------------------------------------------------------------ layouts

bool LCDClockViewController::shouldAutorotateToInterfaceOrientation(int interfaceOrientation)
{
    view();
    // The stored orientation also drives weather padding, dimming and the ringing screen. Values 3
    // and 4 get the landscape layout, others portrait, and rotation is always allowed.
    lastReportedOrientation_ = interfaceOrientation;
    AlarmStopSnoozeViewController::sharedInstance()->adjustOrientation(interfaceOrientation);
    if (interfaceOrientation == 3 || interfaceOrientation == 4)
        updateLayoutForLandscapeOrientation();
    else
        updateLayoutForPortraitOrientation();
    return true;
}

void LCDClockViewController::updateLayoutForPortraitOrientation()
{
    const int off = iphoneOffsetAdder_;
    // The background is a pattern image named after the colour.
    view()->setBackgroundColor(platform::Color::patternImage(platform::Image::imageNamed(QStringLiteral("BG %1.png").arg(strLCDColor_))));

    // Columns: vertical + weather, vertical, row + weather, row.
    const int variant = isVerticalModeOn_ ? (isWeatherDisplayOn_ ? 0 : 1) : (isWeatherDisplayOn_ ? 2 : 3);
    struct R {
        double x, y, w, h;
    };
    // Each table row lists frames for the four variants in the column order above. Example:
    // vertical mode without weather picks column 1, placing the first hour digit at (75, 127).
    auto pick = [variant](const R (&r)[4]) {
        const R& v = r[variant];
        return QRectF(v.x, v.y, v.w, v.h);
    };
    lblDate_->setFrame(pick({{0, 15, 320, 25}, {0, 87, 320, 25}, {0, 145, 320, 25}, {0, 188, 320, 25}}));
    digitHH1()->setFrame(pick({{75, 55, 92, 115}, {75, 127, 92, 115}, {10, 180, 62, 80}, {10, 223, 62, 80}}));
    digitHH2()->setFrame(pick({{147, 55, 92, 115}, {147, 127, 92, 115}, {57, 180, 62, 80}, {57, 223, 62, 80}}));
    digitMM1()->setFrame(pick({{75, 175, 92, 115}, {75, 247, 92, 115}, {135, 180, 62, 80}, {135, 223, 62, 80}}));
    digitMM2()->setFrame(pick({{147, 175, 92, 115}, {147, 247, 92, 115}, {182, 180, 62, 80}, {182, 223, 62, 80}}));
    digitSS1()->setFrame(pick({{230, 243, 31, 40}, {230, 315, 31, 40}, {240, 215, 31, 40}, {240, 258, 31, 40}}));
    digitSS2()->setFrame(pick({{256, 243, 31, 40}, {256, 315, 31, 40}, {266, 215, 31, 40}, {266, 258, 31, 40}}));
    digitColon1()->setFrame(pick({{226, 87, 62, 80}, {226, 159, 62, 80}, {109, 180, 62, 80}, {109, 223, 62, 80}}));
    digitColon2()->setFrame(pick({{219, 243, 31, 40}, {219, 315, 31, 40}, {231, 215, 31, 40}, {231, 258, 31, 40}}));
    lblAM_->setFrame(pick({{230, 185, 31, 25}, {230, 257, 31, 25}, {241, 180, 31, 25}, {241, 223, 31, 25}}));
    lblPM_->setFrame(pick({{255, 185, 31, 25}, {255, 257, 31, 25}, {266, 180, 31, 25}, {266, 223, 31, 25}}));
    imgViewAlarm_->setFrame(pick({{24, 17, 18, 18}, {24, 89, 18, 18}, {24, 147, 18, 18}, {24, 190, 18, 18}}));
    lblNextAlarmFireDate_->setFrame(pick({{50, 20, 170, 25}, {50, 92, 170, 25}, {50, 150, 170, 25}, {50, 193, 170, 25}}));
    // Vertical mode uses colon value 12, row mode 11.
    digitColon1()->setDigit(isVerticalModeOn_ ? 12 : 11);
    digitColon1()->setNeedsDisplay();

    // The weather labels are placed relative to the icon frame; for example, the city label sits
    // at y 333 - 25 = 308.
    const QRectF icon(116, 333, 120, 100);
    lblWeatherIcon_->setFrame(icon);
    lblCityName_->setFrame(QRectF(8, icon.y() - 25, 110, 25));
    lblWeatherDescription_->setFrame(QRectF(179, icon.y() - 25, 175, 25));
    lblWeather1_->setFrame(QRectF(0, icon.y() + (icon.height() - 50) / 2 - 10, 120, 50));
    // Trimming removes the landscape padding.
    lblWeather1_->setText(lblWeather1_->text().trimmed());
    lblWeather2_->setFrame(QRectF(244, icon.y() + 15, 120, 25));
    lblWeather3_->setFrame(QRectF(244, icon.y() + icon.height() - 60, 120, 25));
    lblWeatherStatus_->setFrame(QRectF(0, icon.y() + (icon.height() - 25) / 2, 320, 25));

    imgViewBattery_->setFrame(QRectF(274, 21, 26, 14));
    const QRectF b = imgViewBattery_->frame();
    // The fill is inset 3 from the battery outline, 8 high, and keeps the width
    // batteryLevelDidChange set.
    viewBatteryInternal_->setFrame(QRectF(b.x() + 3, b.y() + 3, viewBatteryInternal_->frame().width(), 8));
    lblBattery_->setFrame(QRectF(0, 20, 269, 25));
    for (int i = 0; i < 7; ++i)
        lblAllWeekdays_[i]->setFrame(QRectF(30 + 40 * i, 270, 30, 25));
    // Elements at the bottom move down by the screen offset.
    btnInfo_->setFrame(QRectF(292, 452 + off, 28, 28));
    // Running animations are removed first so a promotion bounce does not override the new frame.
    btnLiteVersionIntro_->removeAllAnimations();
    btnLiteVersionIntro_->setFrame(QRectF(3, 400 + off, 21, 26));
    viewOverlay_->setFrame(QRectF(0, 0, 320, 480 + off));
    viewAdsDisplay_->setFrame(QRectF(0, 432 + off, 320, 48));
    btnAdDVN_->setFrame(viewAdsDisplay_->bounds());
    btnAdDVN_->setImage(platform::Image::imageNamed(QStringLiteral("DVN-Ad.png")), platform::Button::StateNormal);
    btnAdDVN_->setImage(platform::Image::imageNamed(QStringLiteral("DVN-Ad.png")), platform::Button::StateHighlighted);
}

void LCDClockViewController::updateLayoutForLandscapeOrientation()
{
    const int off = iphoneOffsetAdder_;
    // The landscape content shifts right by 45 when the offset is 88.
    const double s = off == 88 ? 45 : 0;
    view()->setBackgroundColor(
        platform::Color::patternImage(platform::Image::imageNamed(QStringLiteral("BG %1-Landscape.png").arg(strLCDColor_))));

    // Without weather the time group stands 43 points lower.
    const double d = isWeatherDisplayOn_ ? 0 : 43;
    // Example: without weather the date label moves from y 20 to 63.
    lblDate_->setFrame(QRectF(0, 20 + d, 480 + off, 25));
    digitHH1()->setFrame(QRectF(10 + s, 60 + d, 98, 126));
    digitHH2()->setFrame(QRectF(85 + s, 60 + d, 98, 126));
    digitMM1()->setFrame(QRectF(210 + s, 60 + d, 98, 126));
    digitMM2()->setFrame(QRectF(285 + s, 60 + d, 98, 126));
    digitSS1()->setFrame(QRectF(377 + s, 118 + d, 49, 63));
    digitSS2()->setFrame(QRectF(415 + s, 118 + d, 49, 63));
    digitColon1()->setFrame(QRectF(173 + s, 60 + d, 98, 126));
    digitColon2()->setFrame(QRectF(362 + s, 118 + d, 49, 63));
    lblAM_->setFrame(QRectF(380 + s, 64 + d, 49, 25));
    lblPM_->setFrame(QRectF(410 + s, 64 + d, 49, 25));
    imgViewAlarm_->setFrame(QRectF(24 + s, 22 + d, 18, 18));
    lblNextAlarmFireDate_->setFrame(QRectF(50 + s, 25 + d, 170, 25));
    digitColon1()->setDigit(11);
    digitColon1()->setNeedsDisplay();

    // Example: the large temperature label lands at y 205 + (90 - 50) / 2 - 5 = 220.
    const QRectF icon(177 + s, 205, 160, 90);
    lblWeatherIcon_->setFrame(icon);
    lblCityName_->setFrame(QRectF(38 + s, icon.y() - 20, 170, 25));
    lblWeatherDescription_->setFrame(QRectF(281 + s, icon.y() - 20, 180, 25));
    lblWeather1_->setFrame(QRectF(10 + s, icon.y() + (icon.height() - 50) / 2 - 5, 160, 50));
    const QString t = lblWeather1_->text().trimmed();
    // Padding is added back only to non-empty text, so empty labels stay empty and repeated
    // rotations never add more spaces.
    lblWeather1_->setText(t.isEmpty() ? t : QStringLiteral("     %1").arg(t));
    lblWeather2_->setFrame(QRectF(346 + s, icon.y() + 15, 120, 25));
    lblWeather3_->setFrame(QRectF(346 + s, icon.y() + icon.height() - 50, 120, 25));
    lblWeatherStatus_->setFrame(QRectF(0, icon.y() + (icon.height() - 25) / 2, 480 + off, 25));

    imgViewBattery_->setFrame(QRectF(433 + s, 26, 26, 14));
    const QRectF b = imgViewBattery_->frame();
    viewBatteryInternal_->setFrame(QRectF(b.x() + 3, b.y() + 3, viewBatteryInternal_->frame().width(), 8));
    lblBattery_->setFrame(QRectF(s, 25, 428, 25));
    for (int i = 0; i < 7; ++i)
        lblAllWeekdays_[i]->setFrame(QRectF(50 + 60 * i, 200, 30, 25));
    btnInfo_->setFrame(QRectF(452 + off, 292, 28, 28));
    btnLiteVersionIntro_->removeAllAnimations();
    btnLiteVersionIntro_->setFrame(QRectF(3, 252, 21, 26));
    viewOverlay_->setFrame(QRectF(0, 0, 480 + off, 320));
    viewAdsDisplay_->setFrame(QRectF(0, 287, 480 + off, 32));
    btnAdDVN_->setFrame(viewAdsDisplay_->bounds());
    // The landscape ad image is chosen by whether the screen offset is 0.
    const QString ad = off == 0 ? QStringLiteral("QVT-Ad-Landscape.png") : QStringLiteral("QVT-Ad-Landscape-i5.png");
    btnAdDVN_->setImage(platform::Image::imageNamed(ad), platform::Button::StateNormal);
    btnAdDVN_->setImage(platform::Image::imageNamed(ad), platform::Button::StateHighlighted);
}
