/*
 * Colour helpers over platform::Color. Each routine reads components in one of two layouts: a
 * monochrome colour holds white and alpha, an RGB colour holds red, green, blue and alpha. Any
 * other model fails `check` and gets a null colour, 0 or nothing back. The arithmetic functions
 * all go through `combine`, which applies one per-channel function to the receiver's RGBA. Names
 * resolve through a mutex-guarded cache in front of `searchForColorByName`, and the cache keeps
 * misses as well as hits. Parsing is the inverse of formatting: `colorWithString` reads what
 * `stringFromColor` writes, and `colorWithHexString` reads what `hexStringFromColor` writes.
 */
#include "Classes/UIColor+UIColor_Expanded.h"

#include "platform/foundation/Log.h"

#include <QColor>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

using platform::Color;

// When set, the handler replaces the console log and abort in every build, so a test can observe a
// failed check and carry on.
void (*g_assertionHandler)(const QString&) = nullptr;

// A development check: reported, and fatal in a debug build.
void check(bool ok, const char* message)
{
    // A passing check costs nothing; only a failure builds the message.
    if (ok)
        return;
    const QString text = QStringLiteral("%1 (Classes/UIColor-Expanded)").arg(QLatin1String(message));
    // With a handler installed, a failure is only reported, and the caller goes on to its own
    // fallback return.
    if (g_assertionHandler) {
        g_assertionHandler(text);
        return;
    }
#ifndef NDEBUG
    // With no handler in a release build nothing happens at all, and the caller falls through to
    // its null or zero result.
    platform::consoleLog(text);
    std::abort();
#endif
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The mutex guards both fields. `searches` counts only cache misses, so a second lookup of the
// same name, found or not, leaves it unchanged.
struct NameCache {
    std::mutex lock;
    QHash<QString, Color> colors; // a null colour: known to be absent
    int searches = 0;
};

// Function-local static, so the cache is created on first use and shared by every caller.
NameCache& nameCache()
{
    static NameCache c;
    return c;
}

using Combine = double (*)(double, double);

Color combine(const Color& c, double r, double g, double b, double a, Combine f, bool clamp)
{
    double cr, cg, cb, ca;
    check(UIColor_Expanded::canProvideRGBComponents(c), "Must be a RGB color to use arithmatic operations");
    if (!UIColor_Expanded::red_green_blue_alpha(c, &cr, &cg, &cb, &ca))
        return Color();
    auto k = [clamp](double v) { return clamp ? clamp01(v) : v; };
    return Color::rgba(k(f(cr, r)), k(f(cg, g)), k(f(cb, b)), k(f(ca, a)));
}

double mul(double x, double y) { return x * y; }
double add(double x, double y) { return x + y; }
double lighter(double x, double y) { return std::max(x, y); }
double darker(double x, double y) { return std::min(x, y); }

// A colour that cannot give RGB leaves the defaults, so it acts as opaque black here and no check
// is raised.
QList<double> rgbaOf(const Color& o)
{
    double r = 0, g = 0, b = 0, a = 1;
    UIColor_Expanded::red_green_blue_alpha(o, &r, &g, &b, &a);
    return {r, g, b, a};
}

} // namespace

namespace UIColor_Expanded {

void setAssertionHandler(void (*handler)(const QString&)) { g_assertionHandler = handler; }

int colorSpaceModel(const Color& c) { return c.model(); }

QString colorSpaceString(const Color& c)
{
    // Maps each model to a Core Graphics style constant name; a value outside the enumeration
    // falls through to the text after the switch.
    switch (c.model()) {
    case Color::ModelUnknown: return QStringLiteral("kCGColorSpaceModelUnknown");
    case Color::ModelMonochrome: return QStringLiteral("kCGColorSpaceModelMonochrome");
    case Color::ModelRGB: return QStringLiteral("kCGColorSpaceModelRGB");
    case Color::ModelCMYK: return QStringLiteral("kCGColorSpaceModelCMYK");
    case Color::ModelLab: return QStringLiteral("kCGColorSpaceModelLab");
    case Color::ModelDeviceN: return QStringLiteral("kCGColorSpaceModelDeviceN");
    case Color::ModelIndexed: return QStringLiteral("kCGColorSpaceModelIndexed");
    case Color::ModelPattern: return QStringLiteral("kCGColorSpaceModelPattern");
    }
    return QStringLiteral("Not a valid color space");
}

bool canProvideRGBComponents(const Color& c)
{
    return c.model() == Color::ModelMonochrome || c.model() == Color::ModelRGB;
}

// Monochrome [w, a] spreads w over all three channels: white 0.5 with alpha 1 gives 0.5, 0.5, 0.5,
// 1. Outputs are written only once the model is known, so on false every argument is untouched.
bool red_green_blue_alpha(const Color& c, double* r, double* g, double* b, double* a)
{
    const auto& k = c.components();
    double cr, cg, cb, ca;
    if (c.model() == Color::ModelMonochrome) {
        cr = cg = cb = k[0];
        ca = k[1];
    } else if (c.model() == Color::ModelRGB) {
        cr = k[0];
        cg = k[1];
        cb = k[2];
        ca = k[3];
    } else {
        return false;
    }
    if (r)
        *r = cr;
    if (g)
        *g = cg;
    if (b)
        *b = cb;
    if (a)
        *a = ca;
    return true;
}

// Grey colours answer their white level for each of red, green and blue.
static double component(const Color& c, int rgbIndex, const char* message)
{
    check(canProvideRGBComponents(c), message);
    const auto& k = c.components();
    if (k.isEmpty())
        return 0.0;
    // For RGB the index is capped at the last component, so a short component list cannot be read
    // past its end.
    return c.model() == Color::ModelMonochrome ? k[0] : k[std::min<qsizetype>(rgbIndex, k.size() - 1)];
}

double red(const Color& c) { return component(c, 0, "Must be an RGB color to use -red"); }
double green(const Color& c) { return component(c, 1, "Must be an RGB color to use -green"); }
double blue(const Color& c) { return component(c, 2, "Must be an RGB color to use -blue"); }

double white(const Color& c)
{
    check(c.model() == Color::ModelMonochrome, "Must be a Monochrome color to use -white");
    // Reads the first component without a model test beyond the check, so a non-monochrome colour
    // in a release build gets its first component back.
    return c.components().isEmpty() ? 0.0 : c.components()[0];
}

// Uses the colour's own alpha and needs no RGB check, so it works for any model.
double alpha(const Color& c) { return c.alpha(); }

std::optional<QList<double>> arrayFromRGBAComponents(const Color& c)
{
    check(canProvideRGBComponents(c), "Must be an RGB color to use -arrayFromRGBAComponents");
    double r, g, b, a;
    if (!red_green_blue_alpha(c, &r, &g, &b, &a))
        return std::nullopt;
    return QList<double>{r, g, b, a};
}

quint32 rgbHex(const Color& c)
{
    check(canProvideRGBComponents(c), "Must be a RGB color to use rgbHex");
    double r, g, b;
    if (!red_green_blue_alpha(c, &r, &g, &b, nullptr))
        return 0;
    // Each channel is clamped, then scaled and rounded: r 1.0, g 0.5, b 0.0 give 255, 128, 0,
    // which is 0xFF8000. Alpha is ignored.
    auto byte = [](double v) { return quint32(std::lround(clamp01(v) * 255.0)); };
    return byte(r) * 65536 + byte(g) * 256 + byte(b);
}

QString stringFromColor(const Color& c)
{
    check(canProvideRGBComponents(c), "Must be an RGB color to use -stringFromColor");
    const auto& k = c.components();
    // Three decimals, so RGB (1, 0.5, 0, 1) reads "{1.000, 0.500, 0.000, 1.000}"; colorWithString
    // reads the same form back.
    auto f = [](double v) { return QString::number(v, 'f', 3); };
    if (c.model() == Color::ModelRGB)
        return QStringLiteral("{%1, %2, %3, %4}").arg(f(k[0]), f(k[1]), f(k[2]), f(k[3]));
    if (c.model() == Color::ModelMonochrome)
        return QStringLiteral("{%1, %2}").arg(f(k[0]), f(k[1]));
    return QString();
}

// Zero-padded to six upper-case digits, so 0x00FF10 gives "00FF10". A colour without RGB gives
// "000000", because rgbHex answers 0.
QString hexStringFromColor(const Color& c) { return QStringLiteral("%1").arg(rgbHex(c), 6, 16, QLatin1Char('0')).toUpper(); }

Color colorByMultiplyingByRed(const Color& c, double r, double g, double b, double a) { return combine(c, r, g, b, a, mul, true); }
Color colorByAddingRed(const Color& c, double r, double g, double b, double a) { return combine(c, r, g, b, a, add, true); }
Color colorByLighteningToRed(const Color& c, double r, double g, double b, double a) { return combine(c, r, g, b, a, lighter, false); }
Color colorByDarkeningToRed(const Color& c, double r, double g, double b, double a) { return combine(c, r, g, b, a, darker, false); }

// The alpha factor 1.0 here, and 0.0 for adding and lightening, leave an in-range alpha unchanged.
Color colorByMultiplyingBy(const Color& c, double f) { return colorByMultiplyingByRed(c, f, f, f, 1.0); }
Color colorByAdding(const Color& c, double f) { return colorByAddingRed(c, f, f, f, 0.0); }
Color colorByLighteningTo(const Color& c, double f) { return colorByLighteningToRed(c, f, f, f, 0.0); }
// Darkening uses min with 1.0 for alpha, so alpha stays as it was.
Color colorByDarkeningTo(const Color& c, double f) { return colorByDarkeningToRed(c, f, f, f, 1.0); }

Color colorByMultiplyingByColor(const Color& c, const Color& o)
{
    // Only the other colour's RGB is used; its alpha is replaced by the neutral value for the
    // operation.
    const auto k = rgbaOf(o);
    return colorByMultiplyingByRed(c, k[0], k[1], k[2], 1.0);
}
Color colorByAddingColor(const Color& c, const Color& o)
{
    const auto k = rgbaOf(o);
    return colorByAddingRed(c, k[0], k[1], k[2], 0.0);
}
Color colorByLighteningToColor(const Color& c, const Color& o)
{
    const auto k = rgbaOf(o);
    return colorByLighteningToRed(c, k[0], k[1], k[2], 0.0);
}
Color colorByDarkeningToColor(const Color& c, const Color& o)
{
    const auto k = rgbaOf(o);
    return colorByDarkeningToRed(c, k[0], k[1], k[2], 1.0);
}

// Rec. 709 luma weights. Pure green (0, 1, 0) maps to white 0.7152, and the alpha carries over.
// The result is monochrome.
Color colorByLuminanceMapping(const Color& c)
{
    check(canProvideRGBComponents(c), "Must be a RGB color to use arithmatic operations");
    double r, g, b, a;
    if (!red_green_blue_alpha(c, &r, &g, &b, &a))
        return Color();
    return Color::white(0.2126 * r + 0.7152 * g + 0.0722 * b, a);
}

Color colorWithRGBHex(quint32 hex)
{
    // Only the low 24 bits count, and alpha is always 1: 0xFF8000 gives (1.0, 128/255 ≈ 0.502,
    // 0.0).
    return Color::rgba(((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0, 1.0);
}

Color colorWithHexString(const QString& text)
{
    // Like a scanner: blanks, an optional 0x, then hexadecimal digits.
    static const QRegularExpression re(QStringLiteral("^\\s*(?:0[xX])?([0-9a-fA-F]+)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return Color();
    bool ok = false;
    // Keeping the last eight digits keeps the value within 32 bits. colorWithRGBHex then drops
    // everything above 24 bits, so only the last six digits matter. Text after the digits is
    // ignored, so "1A2B3C zz" gives 0x1A2B3C.
    const quint64 v = m.captured(1).right(8).toULongLong(&ok, 16);
    return ok ? colorWithRGBHex(quint32(v)) : Color();
}

Color colorWithString(const QString& text)
{
    const QString s = text.trimmed();
    if (!s.startsWith(QLatin1Char('{')) || !s.endsWith(QLatin1Char('}')))
        return Color();
    // The braces are stripped and the rest split on commas; "{}" yields one empty part, which
    // fails to parse and gives a null colour.
    const QStringList parts = s.mid(1, s.size() - 2).split(QLatin1Char(','));
    QList<double> v;
    for (const QString& p : parts) {
        bool ok = false;
        const double d = p.trimmed().toDouble(&ok);
        if (!ok)
            return Color();
        v << d;
    }
    // Values are not clamped. Four numbers make RGBA and two make white with alpha; any other
    // count is rejected.
    if (v.size() == 4)
        return Color::rgba(v[0], v[1], v[2], v[3]);
    if (v.size() == 2)
        return Color::white(v[0], v[1]);
    return Color();
}

Color colorWithName(const QString& name)
{
    NameCache& cache = nameCache();
    // The lock is held through the search, so concurrent lookups of one new name search only once.
    std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.colors.constFind(name);
    if (it != cache.colors.cend())
        return *it;
    ++cache.searches;
    const Color found = UIColor_Expanded_Support::searchForColorByName(name);
    // A null result is cached too, so an unknown name is searched for only once.
    cache.colors.insert(name, found);
    return found;
}

int nameSearchCount()
{
    std::lock_guard<std::mutex> guard(nameCache().lock);
    return nameCache().searches;
}

Color randomColor()
{
    auto* rng = QRandomGenerator::global();
    // Each channel is uniform in [0, 1); the colour is always opaque.
    return Color::rgba(rng->generateDouble(), rng->generateDouble(), rng->generateDouble(), 1.0);
}

} // namespace UIColor_Expanded

namespace UIColor_Expanded_Support {

Color searchForColorByName(const QString& name)
{
    // The CSS3 / SVG colour keywords are Qt's colour names, less
    // "transparent"; the keywords are lower case, Qt's lookup is not.
    static const QRegularExpression keyword(QStringLiteral("^[a-z]+$"));
    // The pattern accepts only runs of lower-case ASCII letters. This rejects mixed case and the
    // "#rrggbb" forms that QColor would otherwise accept.
    if (name == QLatin1String("transparent") || !keyword.match(name).hasMatch())
        return Color();
    const QColor color = QColor::fromString(name);
    // Qt's alpha is masked off and the colour rebuilt through colorWithRGBHex, so "red" gives an
    // opaque RGB colour (1, 0, 0).
    return color.isValid() ? UIColor_Expanded::colorWithRGBHex(color.rgb() & 0xffffff) : Color();
}

} // namespace UIColor_Expanded_Support
