#include "platform/ui/Font.h"

#include <QHash>

namespace platform {
namespace {

QFont make(const QStringList& families, double size, bool bold = false)
{
    QFont f;
    f.setFamilies(families);
    f.setPixelSize(std::max(1, qRound(size)));
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

} // namespace

QFont Font::fontWithName(const QString& name, double size)
{
    static const QHash<QString, QStringList> families = {
        {QStringLiteral("DS-Digital"), {QStringLiteral("DSEG14 Classic"), QStringLiteral("DSEG7 Classic"), QStringLiteral("DejaVu Sans Mono")}},
        {QStringLiteral("Arial"), {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}},
        {QStringLiteral("Helvetica"), {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}},
        {QStringLiteral("Helvetica-Bold"), {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}},
    };
    const auto it = families.constFind(name);
    if (it == families.cend())
        return make({name, QStringLiteral("DejaVu Sans")}, size);
    QFont f = make(*it, size, name.endsWith(QLatin1String("-Bold")));
    if (name == QLatin1String("DS-Digital"))
        f.setStretch(60); // the segment face runs wide; the screens were laid out for a narrow one
    return f;
}

// The screens were laid out for the phone's Helvetica: Liberation Sans has
// its widths; DejaVu Sans runs about a tenth wider and would cut texts.
QFont Font::systemFontOfSize(double size) { return make({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}, size); }

QFont Font::boldSystemFontOfSize(double size)
{
    return make({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}, size, true);
}

double Font::pointSize(const QFont& font) { return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF(); }

} // namespace platform
