#pragma once
#include "platform/ui/View.h"

#include <QString>
#include <QUrl>

class QTextDocument;

namespace platform {

// A web view for fixed, app-made HTML: the page is laid out once per load
// and drawn from the top; it runs no script and loads nothing from outside
// (remote images and style sheets are ignored). With user interaction off
// it neither scrolls nor follows links.
class HtmlView : public View {
    Q_OBJECT
public:
    explicit HtmlView(const QRectF& frame = QRectF(), QWidget* parent = nullptr);
    ~HtmlView() override;

    void loadHTMLString(const QString& html, const QUrl& baseURL = QUrl());
    const QString& html() const { return html_; }
    // The page as plain text (tests, accessibility).
    QString plainText() const;
    // The height the laid-out page needs at the current width.
    double contentHeight() const;
    // The height a page needs at a width, without a view.
    static double contentHeightForHTML(const QString& html, double width);

    void drawRect(QPainter& painter, const QRectF& rect) override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QString html_;
    QTextDocument* document_;
};

} // namespace platform
