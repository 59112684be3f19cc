/*
 * Holds the styling of a search-ad request as public fields and turns them into the parameter map
 * that request() attaches to a new VODRequest as VODRaZavExtras. Colours become "#rrggbb" text and
 * the two enums become names; unset or unknown values are left out. The background setters, which
 * only VODSearchRequestPrivate implements, keep a solid background and a gradient apart.
 */
#include "ads/core/VODSearchRequest.h"

#include "ads/core/VODRaZavExtras.h"
#include "ads/core/VODRequest.h"

std::shared_ptr<VODSearchRequest> VODSearchRequest::create() { return std::make_shared<VODSearchRequestPrivate>(); }

std::optional<QString> VODSearchRequest::hexStringFromColor(const QColor& color)
{
    // Colours in other specs, such as HSV, give nothing even when they are valid.
    if (!color.isValid() || (color.spec() != QColor::Rgb && color.spec() != QColor::ExtendedRgb))
        return std::nullopt;
    // Channels are truncated, not rounded: 0.5 gives 127.5, which is kept as 127 and written as
    // "7f".
    const auto channel = [](float v) { return static_cast<int>(v * 255); };
    return QString::asprintf("#%02x%02x%02x", channel(color.redF()), channel(color.greenF()), channel(color.blueF()));
}

QString VODSearchRequest::getBorderTypeString(unsigned type)
{
    switch (type) {
    case kVODSearchBorderTypeNone:
        return QStringLiteral("none");
    case kVODSearchBorderTypeDashed:
        return QStringLiteral("dashed");
    case kVODSearchBorderTypeDotted:
        return QStringLiteral("dotted");
    case kVODSearchBorderTypeSolid:
        return QStringLiteral("solid");
    // A value outside the enum gives an empty string, which parameters() leaves out.
    default:
        return QStringLiteral("");
    }
}

QString VODSearchRequest::getCallButtonTypeString(unsigned color)
{
    switch (color) {
    case kVODSearchCallButtonLight:
        return QStringLiteral("light");
    case kVODSearchCallButtonMedium:
        return QStringLiteral("medium");
    case kVODSearchCallButtonDark:
        return QStringLiteral("dark");
    default:
        return QStringLiteral("");
    }
}

QVariantMap VODSearchRequest::parameters() const
{
    QVariantMap p;
    // A null query is left out, but an empty query set explicitly is still sent.
    if (!query.isNull())
        p.insert(QStringLiteral("q"), query);
    const std::pair<const char*, const QColor*> colors[] = {
        {"bgcolor", &backgroundColor}, {"gradientfrom", &gradientFrom}, {"gradientto", &gradientTo},
        {"hcolor", &headerColor},      {"dcolor", &descriptionTextColor}, {"acolor", &anchorTextColor},
        {"bcolor", &borderColor},
    };
    for (const auto& [key, color] : colors) {
        if (const auto hex = hexStringFromColor(*color))
            p.insert(QString::fromLatin1(key), *hex);
    }
    if (!fontFamily.isNull())
        p.insert(QStringLiteral("font"), fontFamily);
    // Both sizes are always sent, as "0" when never set.
    p.insert(QStringLiteral("headersize"), QString::number(headerTextSize));
    p.insert(QStringLiteral("bthick"), QString::number(borderThickness));
    // "none" is non-empty, so the default border type is still sent as btype.
    if (const QString b = getBorderTypeString(borderType); !b.isEmpty())
        p.insert(QStringLiteral("btype"), b);
    if (const QString c = getCallButtonTypeString(callButtonColor); !c.isEmpty())
        p.insert(QStringLiteral("callbuttoncolor"), c);
    if (!customChannels.isNull())
        p.insert(QStringLiteral("channel"), customChannels);
    return p;
}

std::shared_ptr<VODRequest> VODSearchRequest::request() const
{
    std::shared_ptr<VODRequest> r = VODRequest::request();
    r->registerAdNetworkExtras(std::make_shared<VODRaZavExtras>(parameters()));
    return r;
}

void VODSearchRequestPrivate::setBackgroundSolid(const QColor& color)
{
    // An invalid colour here clears all three background colours, so none of them is sent.
    backgroundColor = color;
    gradientFrom = QColor();
    gradientTo = QColor();
}

void VODSearchRequestPrivate::setBackgroundGradientFrom(const QColor& from, const QColor& to)
{
    // If either colour is invalid, the current background stays as it was.
    if (!from.isValid() || !to.isValid())
        return;
    backgroundColor = QColor();
    gradientFrom = from;
    gradientTo = to;
}
