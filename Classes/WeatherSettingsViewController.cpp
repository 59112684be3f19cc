/*
 * The weather settings table, with two switch rows and a Celsius/Fahrenheit control in the header.
 * Every change is written through `SettingsManager` as soon as it happens. The one exception is
 * turning the weather on: that starts a location test with this controller as delegate, and
 * `wasLocationServiceGranted` either stores "1" or turns the switch back off and shows an alert.
 * Cells are rebuilt with a fresh switch on each request, and the latest weather switch is
 * remembered for that rollback.
 */
#include "Classes/WeatherSettingsViewController.h"

#include "engine/AppNotifications.h"
#include "engine/SettingKeys.h"
#include "engine/SettingsManager.h"
#include "Classes/SettingsManagerViewController.h"

#include "platform/ui/AlertView.h"
#include "platform/foundation/NotificationCenter.h"

using platform::IndexPath;
using platform::TableView;
using platform::TableViewCell;

WeatherSettingsViewController::WeatherSettingsViewController(QObject* parent)
    : TableViewController(TableView::StyleGrouped, parent)
{
}

WeatherSettingsViewController::~WeatherSettingsViewController()
{
    LocationServiceDetector* detector = LocationServiceDetector::sharedInstance();
    // The delegate is cleared only if it is still this controller, so a delegate set by another
    // object stays attached.
    if (detector->delegate() == this)
        detector->setDelegate(nullptr);
}

void WeatherSettingsViewController::viewDidLoad()
{
    TableViewController::viewDidLoad();
    navigationItem()->setTitle(QStringLiteral("Weather"));
    SettingsManagerViewController::installCloseButton(this);
    // The scale control sits under the switches.
    auto* header = new platform::View(QRectF(0, 0, 320, 64));
    header->setBackgroundColor(platform::Color::clear());
    segTemperatureScale_ = new platform::SegmentedControl({QStringLiteral("Celsius \u00B0C"), QStringLiteral("Fahrenheit \u00B0F")}, header);
    segTemperatureScale_->setFrame(QRectF(10, 20, 300, 34));
    segTemperatureScale_->setSelectedSegmentIndex(0);
    segTemperatureScale_->addTarget(this, [this](platform::Control*) { segTemperatureScale_ValueChanged(); },
                                    platform::Control::EventValueChanged);
    tableView()->setTableHeaderView(header);
    // Runs after the control exists; initFromDatabase dereferences it without a null check.
    initFromDatabase();
}

void WeatherSettingsViewController::initFromDatabase()
{
    const QString scale = SettingsManager::getSettingForKey(SETTING_WEATHER_CELCIUS_FAHRENHEIT).value_or(QString());
    // Index 0 is Celsius and 1 is Fahrenheit. A missing or unknown stored value leaves the index
    // at 0, as set in viewDidLoad.
    if (scale == QLatin1String("CELCIUS"))
        segTemperatureScale_->setSelectedSegmentIndex(0);
    else if (scale == QLatin1String("FAHRENHEIT"))
        segTemperatureScale_->setSelectedSegmentIndex(1);
}

void WeatherSettingsViewController::segTemperatureScale_ValueChanged()
{
    // Writes the same two spellings that initFromDatabase reads back.
    SettingsManager::updateSettingForKey(SETTING_WEATHER_CELCIUS_FAHRENHEIT, segTemperatureScale_->selectedSegmentIndex() == 0
                                                                                 ? QStringLiteral("CELCIUS")
                                                                                 : QStringLiteral("FAHRENHEIT"));
}

void WeatherSettingsViewController::showWeatherSwitch_ValueChanged(platform::Switch* sw)
{
    // Turning off takes effect at once; turning on stores nothing until the location test answers.
    if (!sw->isOn()) {
        SettingsManager::updateSettingForKey(SETTING_WEATHER_SHOW_WEATHER, QStringLiteral("0"));
        return;
    }
    LocationServiceDetector* detector = LocationServiceDetector::sharedInstance();
    detector->setDelegate(this);
    detector->startLocationTest();
}

void WeatherSettingsViewController::wasLocationServiceGranted(bool granted)
{
    if (granted) {
        SettingsManager::updateSettingForKey(SETTING_WEATHER_SHOW_WEATHER, QStringLiteral("1"));
        return;
    }
    // Turns the switch back off, so the screen matches the setting, which stays unchanged.
    if (switchWeather_)
        switchWeather_->setOn(false, false);
    auto* alert = new platform::AlertView(LocationAlertTitle, LocationAlertMessage, nullptr, QStringLiteral("OK"), {});
    alert->show();
}

void WeatherSettingsViewController::showCityNameSwitch_ValueChanged(platform::Switch* sw)
{
    SettingsManager::updateSettingForKey(SETTING_WEATHER_SHOW_CITY_NAME, sw->isOn() ? QStringLiteral("1") : QStringLiteral("0"));
}

void WeatherSettingsViewController::btnClose_Tapped()
{
    platform::NotificationCenter::defaultCenter().post(NOTIFICATION_CLOSE_SETTINGS_WINDOW);
}

TableViewCell* WeatherSettingsViewController::tableViewCellForRowAtIndexPath(TableView* tv, const IndexPath& ip)
{
    const QString id = QStringLiteral("WeatherSettingsViewController-Cell-UISwitch");
    // Cells are reused by one identifier, but each call adds a new switch as the accessory,
    // replacing any earlier one.
    TableViewCell* cell = tv->dequeueReusableCellWithIdentifier(id);
    if (!cell)
        cell = new TableViewCell(TableViewCell::StyleDefault, id);
    cell->setSelectionStyle(TableViewCell::SelectionStyleNone);
    auto* sw = new platform::Switch(QRectF());
    // Row 0 is the weather switch; any other row is treated as the city-name switch.
    const bool weather = ip.row == 0;
    cell->textLabel()->setText(weather ? QStringLiteral("Show Weather Info") : QStringLiteral("Show City Name"));
    const QString key = weather ? SETTING_WEATHER_SHOW_WEATHER : SETTING_WEATHER_SHOW_CITY_NAME;
    // A switch is on only when the stored value is exactly "1"; a missing setting shows off.
    sw->setOn(SettingsManager::getSettingForKey(key).value_or(QString()) == QLatin1String("1"));
    if (weather) {
        sw->addTarget(this, [this](platform::Control* c) { showWeatherSwitch_ValueChanged(static_cast<platform::Switch*>(c)); },
                      platform::Control::EventValueChanged);
        // Keeps the latest weather switch so a denied location answer can turn it back off.
        switchWeather_ = sw;
    } else {
        sw->addTarget(this, [this](platform::Control* c) { showCityNameSwitch_ValueChanged(static_cast<platform::Switch*>(c)); },
                      platform::Control::EventValueChanged);
    }
    cell->setAccessoryView(sw);
    return cell;
}
