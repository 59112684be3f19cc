#pragma once
#include "platform/ui/HtmlView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableViewController.h"

#include <QPointer>
#include <QUrl>

// The "Help" page: a segmented control switches between the help text and
// a short social text, each one tall row with the text and picture buttons
// that open the product's pages in the desktop's browser.
class HelpSettingsViewController : public platform::TableViewController {
    Q_OBJECT
public:
    // The product's addresses; settings "help_website_url",
    // "help_facebook_url" and "help_twitter_url" override them.
    static QUrl websiteURL();
    static QUrl facebookURL();
    static QUrl twitterURL();
    // The page texts as shown.
    static QString helpHTML();
    static QString socialHTML();

    explicit HelpSettingsViewController(QObject* parent = nullptr);

    platform::SegmentedControl* segHelpTabs() const { return segHelpTabs_; }

    void viewDidLoad() override;
    void segHelpTabs_ValueChanged();
    void btnWebsite_Tapped();
    void btnFacebook_Tapped();
    void btnTwitter_Tapped();
    void btnClose_Tapped();

    int tableViewNumberOfRowsInSection(platform::TableView*, int) override { return 1; }
    platform::TableViewCell* tableViewCellForRowAtIndexPath(platform::TableView*, const platform::IndexPath&) override;
    double tableViewHeightForRowAtIndexPath(platform::TableView*, const platform::IndexPath&) override;

private:
    QPointer<platform::SegmentedControl> segHelpTabs_;
};
