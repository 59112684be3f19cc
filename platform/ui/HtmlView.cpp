/*
 * Lays out app-made HTML in a rich-text document and paints it into a view. One helper sets the
 * font, a zero margin, strips a `<br>` that ends a block, loads the page and sets the width. The
 * static height measure and the view's load both go through that helper, so a measured height
 * matches what the view shows at the same width. On resize the view keeps its document's text
 * width equal to its own.
 */
#include "platform/ui/HtmlView.h"

#include "platform/ui/Font.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QTextDocument>

namespace platform {
namespace {

// Resolves nothing: fixed pages carry everything they show.
class LocalDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    // An empty result for every resource means referenced images and style sheets load nothing.
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

void setPage(QTextDocument& document, const QString& html, double width)
{
    document.setDefaultFont(Font::fontWithName(QStringLiteral("Arial"), 16));
    document.setDocumentMargin(0);
    // Browsers end a block's last line at a closing <br> without opening
    // another; the rich-text layout would add an empty line there.
    static const QRegularExpression trailingBreak(QStringLiteral("<br\\s*/?>\\s*(</(?:div|p|li|td)>)"),
                                                  QRegularExpression::CaseInsensitiveOption);
    QString normalised = html;
    // For example "a<br></p>" becomes "a</p>": the captured closing tag is put back.
    normalised.replace(trailingBreak, QStringLiteral("\\1"));
    document.setHtml(normalised);
    // Width is set last, so the size read afterwards is that of the laid-out page.
    document.setTextWidth(width);
}

} // namespace

double HtmlView::contentHeightForHTML(const QString& html, double width)
{
    LocalDocument document;
    setPage(document, html, width);
    return document.size().height();
}

HtmlView::HtmlView(const QRectF& frame, QWidget* parent) : View(frame, parent), document_(new LocalDocument(this))
{
    document_->setDefaultFont(Font::fontWithName(QStringLiteral("Arial"), 16));
    document_->setDocumentMargin(0);
    document_->setTextWidth(frame.width());
}

HtmlView::~HtmlView() = default;

void HtmlView::loadHTMLString(const QString& html, const QUrl& baseURL)
{
    html_ = html;
    document_->setBaseUrl(baseURL);
    setPage(*document_, html, bounds().width());
    update();
}

QString HtmlView::plainText() const { return document_->toPlainText(); }

double HtmlView::contentHeight() const { return document_->size().height(); }

void HtmlView::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    // Relays out at the new width, so contentHeight follows the view's size.
    document_->setTextWidth(bounds().width());
}

void HtmlView::drawRect(QPainter& p, const QRectF& rect)
{
    p.save();
    p.setClipRect(bounds());
    QAbstractTextDocumentLayout::PaintContext ctx;
    // Only the part being repainted is drawn; the page starts at the view's top-left.
    ctx.clip = rect;
    document_->documentLayout()->draw(&p, ctx);
    p.restore();
}

} // namespace platform
