/*
 * Builds a help page as a table with one tall row whose content depends on a two-item segmented
 * control in the table header. Segment 0 shows the help topics followed by the social text, and
 * segment 1 shows only the social text. The text is rendered as HTML in a non-interactive
 * HtmlView, with picture buttons below it. layoutFor supplies the row height and every frame,
 * stretching fixed frames by the measured height of the HTML. A segment change reloads the table,
 * and each cell build first deletes the parts it added last time, found by their "helpRowPart"
 * property.
 */
#include "Classes/HelpSettingsViewController.h"

#include "engine/AppNotifications.h"
#include "Classes/SettingsImages.h"
#include "Classes/SettingsManagerViewController.h"

#include "platform/ui/Button.h"
#include "platform/foundation/Config.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UrlOpener.h"

#include <algorithm>
#include <cmath>

using platform::IndexPath;
using platform::TableView;
using platform::TableViewCell;

namespace {

// Heading and paragraph are UTF-8 C strings, and block escapes both before they enter the HTML.
struct Topic {
    const char* heading;
    const char* paragraph;
};

// Help topics in display order; helpHTML appends the social block after the last one.
const Topic kHelpTopics[] = {
    {"Clocks", "Change your clocks from the 'Clock' tab, which also has the global clock settings like enabling 24-Hour time, "
               "seconds and setting the first day of the week."},
    {"Alarms", "Alarm Clock Zelk allows you to set up multiple (optionally recurring) alarms. Choose from our list of custom "
               "sounds or select from your music library."},
    {"NOTE:", "Background alarm with Classic sound is supported in case you forgot to leave the app on. But alarm will not sound "
              "if the phone is on Silent Mode. The app must be running in order to use music and different sounds as alarms."},
    {"Weather", "Alarm Clock Zelk lets you check your city's weather right on the clock screen. The temperature and the overcast "
                "conditions will be displayed on the main clock screen in all the clocks."},
    {"Dimming the Screen", "If the screen is too bright for your eyes, you could slide or flick up and down to dim the brightness."},
    {"Flashlight", "There is a built-in flashlight to light up the darkness. Shake your iPhone to toggle the flashlight."},
    {"Important", "We recommend plugging your device to power supply when running Alarm Clock Zelk. Especially at night: it won't "
                  "drain the battery and you have a fully charged device first thing in the morning."},
};

const Topic kSocialTopic{"Social", "You can follow us on Facebook and Twitter to find out the latest news and updates or simply "
                                   "keep in touch."};

// Wraps the topics in one outer div of grey, justified 16px text, giving each a bold heading, a
// spacer, a 14px paragraph and another spacer. Escaping keeps quotes and apostrophes in the texts
// from breaking the markup. An empty list yields just the opening and closing div.
QString block(const QList<Topic>& topics)
{
    // The non-breaking space inside a 6px-font div gives the gap a small, fixed height.
    const QString spacer = QStringLiteral("<div style=\"font-size:6px;\"><br>&nbsp;<br></div>");
    QString html = QStringLiteral("<div style=\"font-size:16px; font-family:Arial; color:#7a7c7e; text-align:justify;\">");
    for (const Topic& t : topics) {
        html += QStringLiteral("<b>%1</b>").arg(QString::fromUtf8(t.heading).toHtmlEscaped());
        html += spacer;
        html += QStringLiteral("<div style=\"font-size:14px;\">%1</div>").arg(QString::fromUtf8(t.paragraph).toHtmlEscaped());
        html += spacer;
    }
    return html + QStringLiteral("</div>");
}

// An empty identifier marks a row with no content. A null frame marks a button that is not built,
// such as the website button in segment 1.
struct RowLayout {
    QString identifier;
    double height;
    QRectF web, facebook, twitter, website;
};

// Segment 0 is a 1060-high row with the website button under the two picture buttons. Segment 1 is
// a 300-high row without it. Any other value, including -1 when the control is gone, gives an
// empty 44-high row.
RowLayout fixedLayoutFor(int segment)
{
    if (segment == 0)
        return {QStringLiteral("Cell-0"), 1060, {15, 10, 290, 880}, {40, 890, 100, 100}, {180, 890, 100, 100}, {40, 1005, 240, 40}};
    if (segment == 1)
        return {QStringLiteral("Cell-1"), 300, {15, 10, 270, 100}, {40, 140, 100, 100}, {180, 140, 100, 100}, {}};
    return {QString(), 44, {}, {}, {}, {}};
}

// The row grows with its text: a text taller than the fixed frame would run
// under the buttons and past the row's end, out of reach of scrolling.
RowLayout layoutFor(int segment)
{
    RowLayout l = fixedLayoutFor(segment);
    if (l.identifier.isEmpty())
        return l;
    // Measured text heights are cached per segment for the life of the process, with -1 meaning
    // not yet measured; the texts are constant, so one measurement each is enough.
    static double measured[2] = {-1, -1};
    // Only segments 0 and 1 get past the empty-identifier check, so slot 1 serves segment 1.
    double& text = measured[segment == 0 ? 0 : 1];
    if (text < 0) {
        const QString html = segment == 0 ? HelpSettingsViewController::helpHTML() : HelpSettingsViewController::socialHTML();
        // Measured at the web frame's width and rounded up to whole points.
        text = std::ceil(platform::HtmlView::contentHeightForHTML(html, l.web.width()));
    }
    // Example: if the segment 1 text measures 130 against its 100-high frame, extra is 30, so the
    // web frame grows to 130, both buttons move from y 140 to 170 and the row grows from 300 to
    // 330. Shorter text gives extra 0 and leaves the fixed layout unchanged.
    const double extra = std::max(0.0, text - l.web.height());
    l.web.setHeight(l.web.height() + extra);
    for (QRectF* r : {&l.facebook, &l.twitter, &l.website})
        if (!r->isNull())
            r->translate(0, extra);
    l.height += extra;
    return l;
}

} // namespace

// Each address is a Config value with a built-in default, looked up on every call.
QUrl HelpSettingsViewController::websiteURL()
{
    return QUrl(platform::Config::value(QStringLiteral("help_website_url"), QStringLiteral("https://alarmclock.example.com/")));
}

QUrl HelpSettingsViewController::facebookURL()
{
    return QUrl(platform::Config::value(QStringLiteral("help_facebook_url"), QStringLiteral("https://alarmclock.example.com/facebook")));
}

QUrl HelpSettingsViewController::twitterURL()
{
    return QUrl(platform::Config::value(QStringLiteral("help_twitter_url"), QStringLiteral("https://alarmclock.example.com/twitter")));
}

// helpHTML appends this as a second outer div after the topic block.
QString HelpSettingsViewController::socialHTML() { return block({kSocialTopic}); }

QString HelpSettingsViewController::helpHTML()
{
    // block takes a QList, so the array is copied into one.
    QList<Topic> topics;
    for (const Topic& t : kHelpTopics)
        topics.append(t);
    return block(topics) + socialHTML();
}

HelpSettingsViewController::HelpSettingsViewController(QObject* parent) : TableViewController(TableView::StylePlain, parent) {}

// The header is a 320x50 black view holding the segmented control, which starts on segment 0 and
// reloads the table when its value changes.
void HelpSettingsViewController::viewDidLoad()
{
    TableViewController::viewDidLoad();
    navigationItem()->setTitle(QStringLiteral("Help"));
    SettingsManagerViewController::installCloseButton(this);
    TableView* tv = tableView();
    tv->setBackgroundColor(platform::Color::black());
    auto* header = new platform::View(QRectF(0, 0, 320, 50));
    header->setBackgroundColor(platform::Color::black());
    segHelpTabs_ = new platform::SegmentedControl({QStringLiteral("Help"), QStringLiteral("Social")}, header);
    segHelpTabs_->setFrame(QRectF(60, 10, 200, 30));
    segHelpTabs_->setSelectedSegmentIndex(0);
    segHelpTabs_->addTarget(this, [this](platform::Control*) { segHelpTabs_ValueChanged(); }, platform::Control::EventValueChanged);
    tv->setTableHeaderView(header);
}

// Reloading makes the table ask for height and cell again, and both reread the selected segment.
void HelpSettingsViewController::segHelpTabs_ValueChanged() { tableView()->reloadData(); }

double HelpSettingsViewController::tableViewHeightForRowAtIndexPath(TableView*, const IndexPath&)
{
    // segHelpTabs_ is a QPointer; once the control is destroyed it reads as null, giving segment
    // -1 and an empty 44-high row.
    return layoutFor(segHelpTabs_ ? segHelpTabs_->selectedSegmentIndex() : -1).height;
}

TableViewCell* HelpSettingsViewController::tableViewCellForRowAtIndexPath(TableView* tv, const IndexPath&)
{
    const int segment = segHelpTabs_ ? segHelpTabs_->selectedSegmentIndex() : -1;
    const RowLayout l = layoutFor(segment);
    // An empty identifier skips the reuse queue, so such a row always gets a new cell.
    TableViewCell* cell = l.identifier.isEmpty() ? nullptr : tv->dequeueReusableCellWithIdentifier(l.identifier);
    if (!cell) {
        // Any other segment gets an empty row rather than no cell at all.
        cell = new TableViewCell(TableViewCell::StyleDefault, l.identifier);
        auto* bg = new platform::View;
        bg->setBackgroundColor(platform::Color::black());
        cell->setBackgroundView(bg);
    }
    // Old parts are removed with deleteLater, so they remain children until the event loop runs;
    // the new parts are added after them.
    cell->setSelectionStyle(TableViewCell::SelectionStyleNone);
    // The row is rebuilt on every reload.
    for (QObject* child : cell->children())
        if (child->property("helpRowPart").toBool())
            child->deleteLater();
    // An empty layout returns the cleared cell with no content.
    if (l.identifier.isEmpty())
        return cell;
    // Every part added below is tagged so that the next build of this reused cell removes it.
    auto mark = [](QObject* o) { o->setProperty("helpRowPart", true); };

    auto* web = new platform::HtmlView(l.web, cell);
    web->setBackgroundColor(platform::Color::black());
    web->setUserInteractionEnabled(false);
    // The HTML is loaded into a fresh view on every build, with an empty base URL.
    web->loadHTMLString(segment == 0 ? helpHTML() : socialHTML(), QUrl());
    mark(web);

    // Builds an image button at the given frame that calls the given member function on tap. It
    // returns the button so the caller can name it.
    auto picture = [&](const QRectF& frame, const QString& image, void (HelpSettingsViewController::*action)()) {
        auto* b = new platform::Button(platform::Button::TypeCustom, cell);
        b->setFrame(frame);
        b->setImage(SettingsImages::imageNamed(image), platform::Button::StateNormal);
        b->addTarget(this, [this, action](platform::Button*) { (this->*action)(); }, platform::Button::TouchUpInside);
        mark(b);
        b->show();
        return b;
    };
    picture(l.facebook, QStringLiteral("BtnFacebook.png"), &HelpSettingsViewController::btnFacebook_Tapped)->setObjectName(QStringLiteral("btnFacebook"));
    picture(l.twitter, QStringLiteral("BtnTwitter.png"), &HelpSettingsViewController::btnTwitter_Tapped)->setObjectName(QStringLiteral("btnTwitter"));
    if (!l.website.isNull()) {
        auto* b = new platform::Button(platform::Button::TypeRoundedRect, cell);
        b->setFrame(l.website);
        b->setTitle(websiteURL().host(), platform::Button::StateNormal);
        b->setObjectName(QStringLiteral("btnWebsite"));
        b->addTarget(this, [this](platform::Button*) { btnWebsite_Tapped(); }, platform::Button::TouchUpInside);
        mark(b);
        b->show();
    }
    web->show();
    return cell;
}

// Each tap reads its address again, so a changed setting takes effect on the next tap.
void HelpSettingsViewController::btnWebsite_Tapped() { platform::UrlOpener::openURL(websiteURL()); }
void HelpSettingsViewController::btnFacebook_Tapped() { platform::UrlOpener::openURL(facebookURL()); }
void HelpSettingsViewController::btnTwitter_Tapped() { platform::UrlOpener::openURL(twitterURL()); }

void HelpSettingsViewController::btnClose_Tapped()
{
    // The page only posts the notification and closes nothing itself.
    platform::NotificationCenter::defaultCenter().post(NOTIFICATION_CLOSE_SETTINGS_WINDOW);
}
