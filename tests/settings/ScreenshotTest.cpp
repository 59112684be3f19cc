/*
 * Renders each settings tab, plus an opened Misc row and the scrolled Help page, into images and
 * checks that they are not blank by counting distinct colours. The Help test also checks the
 * layout at the end of the scroll range. Both tests launch the app and open the window before they
 * touch any tab, and each grab can also be written to disk.
 */
#include "SettingsFixture.h"

#include "Classes/HelpSettingsViewController.h"
#include "Classes/MiscSettingsViewController.h"

#include "platform/ui/Button.h"

#include <QDir>
#include <QImage>
#include <QSet>

namespace {

// Grabs what the window shows; saved as PNG when SETTINGS_SCREENSHOT_DIR
// names a folder.
QImage grab(QWidget* w, const QString& name)
{
    const QImage img = w->grab().toImage();
    const QString dir = qEnvironmentVariable("SETTINGS_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        img.save(QDir(dir).filePath(name + ".png"));
    return img;
}

// Samples every third pixel in both directions and counts distinct ARGB values, so a 320x480 image
// gives 107 x 160 samples and a uniform page yields 1.
int colourCount(const QImage& img)
{
    QSet<QRgb> seen;
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            seen.insert(img.pixel(x, y));
    return int(seen.size());
}

} // namespace

TEST_F(SettingsTest, EveryPageAndListDrawsSomething)
{
    launch();
    openWindow();
    const QStringList names{"clock", "alarms", "weather", "misc", "help"};
    for (int i = 0; i < names.size(); ++i) {
        selectTab(i);
        const QImage img = grab(window.get(), "settings-" + names[i]);
        // The Alarms tab (index 1) only needs more than 3 colours, while every other tab needs
        // more than 20.
        EXPECT_GT(colourCount(img), i == 1 ? 3 : 20) << names[i].toStdString();
    }
    selectTab(3);
    page<MiscSettingsViewController>(3)->tableView()->userSelectRowAtIndexPath({0, 4});
    EXPECT_GT(colourCount(grab(window.get(), "settings-autolock")), 20);
    page<MiscSettingsViewController>(3)->tableView();
}

TEST_F(SettingsTest, TheHelpPageScrolledToItsEndShowsTheLastParagraphAboveTheButtons)
{
    launch();
    openWindow();
    selectTab(4);
    platform::TableView* tv = page<HelpSettingsViewController>(4)->tableView();
    // The largest offset is content height minus visible height, which scrolls to the very end:
    // 900 of content in a 431 view gives 469.
    tv->setContentOffset(QPointF(0, tv->contentSize().height() - tv->bounds().height()));
    testsupport::flushEvents();
    platform::TableViewCell* cell = tv->cellForRowAtIndexPath({0, 0});
    ASSERT_NE(cell, nullptr);
    auto* web = cell->findChild<platform::HtmlView*>();
    auto* website = cell->findChild<platform::Button*>("btnWebsite");
    ASSERT_TRUE(web && website);
    // The whole button is on screen, and the text ends above the picture buttons.
    const QRect shown = website->rect().translated(website->mapTo(tv, QPoint(0, 0)));
    EXPECT_TRUE(tv->rect().contains(shown));
    EXPECT_LE(web->frame().top() + web->contentHeight(), cell->findChild<platform::Button*>("btnFacebook")->frame().top());
    grab(window.get(), "settings-help-end");
}
