#pragma once
#include "platform/media/MusicLibrary.h"
#include "platform/ui/TableViewController.h"

#include <QSet>

namespace platform {

class MediaPickerController;

class MediaPickerControllerDelegate {
public:
    virtual ~MediaPickerControllerDelegate() = default;
    virtual void mediaPickerDidPickMediaItems(MediaPickerController* /*picker*/,
                                              const MediaItemCollection& /*collection*/) {}
    virtual void mediaPickerDidCancel(MediaPickerController* /*picker*/) {}
};

// Lets the user choose songs of the music library: one row per song, a
// tap marks it (or, with single selection, picks it at once); "Done"
// reports the marked songs in library order, "Cancel" reports nothing
// picked. The picker is presented modally; the delegate dismisses it.
class MediaPickerController : public TableViewController {
    Q_OBJECT
public:
    enum MediaType { MediaTypeMusic = 1 };

    explicit MediaPickerController(int mediaTypes = MediaTypeMusic, QObject* parent = nullptr);

    int mediaTypes() const { return mediaTypes_; }
    bool allowsPickingMultipleItems() const { return multiple_; }
    void setAllowsPickingMultipleItems(bool a) { multiple_ = a; }
    const QString& prompt() const { return prompt_; }
    void setPrompt(const QString& p) { prompt_ = p; }
    MediaPickerControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(MediaPickerControllerDelegate* d) { delegate_ = d; }

    // The songs offered (the library, scanned when the view loads).
    const QList<MediaItem>& items() const { return items_; }
    bool isItemMarked(int row) const { return marked_.contains(row); }

    // What the bar buttons do.
    void done();
    void cancel();

    void viewDidLoad() override;
    int tableViewNumberOfRowsInSection(TableView*, int) override { return int(items_.size()); }
    TableViewCell* tableViewCellForRowAtIndexPath(TableView* tableView, const IndexPath& indexPath) override;
    QString tableViewTitleForHeaderInSection(TableView*, int) override { return prompt_; }
    void tableViewDidSelectRowAtIndexPath(TableView* tableView, const IndexPath& indexPath) override;

private:
    int mediaTypes_;
    bool multiple_ = false;
    QString prompt_;
    MediaPickerControllerDelegate* delegate_ = nullptr;
    QList<MediaItem> items_;
    QSet<int> marked_;
};

} // namespace platform
