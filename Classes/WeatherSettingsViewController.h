/*
 * Declares the weather settings table controller. It also acts as the location detector's delegate
 * and holds the alert text shown when location use is refused. Its controls are kept through
 * guarded pointers, which become null once the views that own them delete them.
 */
#pragma once
#include "engine/LocationServiceDetector.h"

#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewController.h"

#include <QPointer>

// The "Weather" page: whether the faces show the weather and the city,
// and the temperature scale. Turning the weather on first asks whether
// location use is allowed; the setting changes only on a yes.
class WeatherSettingsViewController : public platform::TableViewController, public LocationServiceDetectorDelegate {
    Q_OBJECT
public:
    // Title and message of the alert shown by wasLocationServiceGranted when location use is
    // refused.
    static inline const QString LocationAlertTitle = QStringLiteral("Enable Location Service for Alarm Clock Zelk");
    static inline const QString LocationAlertMessage = QStringLiteral(
        "Location services are currently disabled for Alarm Clock Zelk. You need to turn on the location services for Alarm "
        "Clock Zelk to display your weather information. Go to Settings > General > Location Services to turn on the "
        "location services.");

    explicit WeatherSettingsViewController(QObject* parent = nullptr);
    ~WeatherSettingsViewController() override;

    platform::SegmentedControl* segTemperatureScale() const { return segTemperatureScale_; }
    platform::Switch* switchWeather() const { return switchWeather_; }

    void viewDidLoad() override;
    void initFromDatabase();
    void segTemperatureScale_ValueChanged();
    void showWeatherSwitch_ValueChanged(platform::Switch* sw);
    void showCityNameSwitch_ValueChanged(platform::Switch* sw);
    void wasLocationServiceGranted(bool granted) override;
    void btnClose_Tapped();

    // A fixed two rows: the weather switch first, then the city-name switch.
    int tableViewNumberOfRowsInSection(platform::TableView*, int) override { return 2; }
    platform::TableViewCell* tableViewCellForRowAtIndexPath(platform::TableView*, const platform::IndexPath&) override;

private:
    // Created in viewDidLoad; null before then.
    QPointer<platform::SegmentedControl> segTemperatureScale_;
    // Set by each new weather cell, and null until the first one is built;
    // wasLocationServiceGranted tests it before use.
    QPointer<platform::Switch> switchWeather_;
};
