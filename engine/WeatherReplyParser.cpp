/*
 * Reads an XML reply in one pass with QXmlStreamReader, keeping a stack of open elements. Each
 * stack entry records which known element it is (looked up by local name), the text read directly
 * inside it, and whether a child opened in it. When an element closes, its text becomes a Text
 * entry, so entries come in the order of closing tags. Every start tag counts toward elementCount.
 * A DTD or any reader error ends the loop, and error records the position.
 */
#include "engine/WeatherReplyParser.h"

#include <QXmlStreamReader>

#include <optional>

namespace {

// A linear search through the eight names. Matching is exact and case-sensitive, so "temp_c" gives
// nullopt and that element's text is never gathered.
std::optional<WeatherReply::Element> elementNamed(QStringView name)
{
    static const struct {
        const char16_t* name;
        WeatherReply::Element element;
    } table[] = {
        {u"city", WeatherReply::City},         {u"weatherDesc", WeatherReply::WeatherDesc},
        {u"temp_C", WeatherReply::TempC},      {u"temp_F", WeatherReply::TempF},
        {u"tempMinC", WeatherReply::TempMinC}, {u"tempMinF", WeatherReply::TempMinF},
        {u"tempMaxC", WeatherReply::TempMaxC}, {u"tempMaxF", WeatherReply::TempMaxF},
    };
    for (const auto& e : table)
        if (name == QStringView(e.name))
            return e.element;
    return std::nullopt;
}

} // namespace

WeatherReply WeatherReply::parse(const QByteArray& body)
{
    struct Open {
        std::optional<Element> element; // only the elements read keep their text
        QString text;
        bool hadChildren = false;
    };
    WeatherReply reply;
    QList<Open> open;
    QXmlStreamReader xml(body);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        // After raiseError the reader reports atEnd, so the loop stops here and error is filled
        // below.
        case QXmlStreamReader::DTD:
            // Entity declarations are not followed.
            xml.raiseError(QStringLiteral("document type declarations are not accepted"));
            break;
        case QXmlStreamReader::StartElement:
            ++reply.elementCount;
            // Marks the parent as having a child, so its layout white space can be dropped when it
            // closes.
            if (!open.isEmpty())
                open.last().hadChildren = true;
            open.append({elementNamed(xml.name()), QString(), false});
            break;
        case QXmlStreamReader::Characters:
            // Text outside any element, or inside an unknown element, is discarded.
            if (!open.isEmpty() && open.last().element) {
                QString& text = open.last().text;
                // The cap holds across the several Characters events one element may produce: with
                // 1000 characters held and a chunk of 100, only 24 are added, and later chunks are
                // skipped.
                if (text.size() < kMaxTextLength)
                    text += xml.text().left(kMaxTextLength - text.size());
            }
            break;
        case QXmlStreamReader::EndElement: {
            // For example, "<city>\n <x/>\n</city>" yields nothing, while "<city> </city>" keeps "
            // " because the element had no child.
            Open e = open.takeLast();
            // Layout white space around child elements is no value.
            if (e.element && !e.text.isEmpty() && !(e.hadChildren && e.text.trimmed().isEmpty()))
                reply.texts.append({*e.element, std::move(e.text)});
            break;
        }
        default:
            break;
        }
    }
    // Texts gathered before the error stay in the reply.
    if (xml.hasError())
        reply.error = QStringLiteral("%1 (line %2, column %3)")
                          .arg(xml.errorString())
                          .arg(xml.lineNumber())
                          .arg(xml.columnNumber());
    return reply;
}
