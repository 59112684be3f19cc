#include "Classes/UIColor+UIColor_Expanded.h"

#include "platform/foundation/Log.h"

#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

using platform::Color;

void (*g_assertionHandler)(const QString&) = nullptr;

// A development check: reported, and fatal in a debug build.
void check(bool ok, const char* message)
{
    if (ok)
        return;
    const QString text = QStringLiteral("%1 (Classes/UIColor-Expanded)").arg(QLatin1String(message));
    if (g_assertionHandler) {
        g_assertionHandler(text);
        return;
    }
#ifndef NDEBUG
    platform::consoleLog(text);
    std::abort();
#endif
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The colour keywords of CSS3 / SVG, in alphabetical order.
const char* const kColorNameDB =
    ",aliceblue#f0f8ff,antiquewhite#faebd7,aqua#00ffff,aquamarine#7fffd4,azure#f0ffff,beige#f5f5dc"
    ",bisque#ffe4c4,black#000000,blanchedalmond#ffebcd,blue#0000ff,blueviolet#8a2be2,brown#a52a2a"
    ",burlywood#deb887,cadetblue#5f9ea0,chartreuse#7fff00,chocolate#d2691e,coral#ff7f50"
    ",cornflowerblue#6495ed,cornsilk#fff8dc,crimson#dc143c,cyan#00ffff,darkblue#00008b"
    ",darkcyan#008b8b,darkgoldenrod#b8860b,darkgray#a9a9a9,darkgreen#006400,darkgrey#a9a9a9"
    ",darkkhaki#bdb76b,darkmagenta#8b008b,darkolivegreen#556b2f,darkorange#ff8c00,darkorchid#9932cc"
    ",darkred#8b0000,darksalmon#e9967a,darkseagreen#8fbc8f,darkslateblue#483d8b,darkslategray#2f4f4f"
    ",darkslategrey#2f4f4f,darkturquoise#00ced1,darkviolet#9400d3,deeppink#ff1493,deepskyblue#00bfff"
    ",dimgray#696969,dimgrey#696969,dodgerblue#1e90ff,firebrick#b22222,floralwhite#fffaf0"
    ",forestgreen#228b22,fuchsia#ff00ff,gainsboro#dcdcdc,ghostwhite#f8f8ff,gold#ffd700"
    ",goldenrod#daa520,gray#808080,green#008000,greenyellow#adff2f,grey#808080,honeydew#f0fff0"
    ",hotpink#ff69b4,indianred#cd5c5c,indigo#4b0082,ivory#fffff0,khaki#f0e68c,lavender#e6e6fa"
    ",lavenderblush#fff0f5,lawngreen#7cfc00,lemonchiffon#fffacd,lightblue#add8e6,lightcoral#f08080"
    ",lightcyan#e0ffff,lightgoldenrodyellow#fafad2,lightgray#d3d3d3,lightgreen#90ee90"
    ",lightgrey#d3d3d3,lightpink#ffb6c1,lightsalmon#ffa07a,lightseagreen#20b2aa,lightskyblue#87cefa"
    ",lightslategray#778899,lightslategrey#778899,lightsteelblue#b0c4de,lightyellow#ffffe0"
    ",lime#00ff00,limegreen#32cd32,linen#faf0e6,magenta#ff00ff,maroon#800000,mediumaquamarine#66cdaa"
    ",mediumblue#0000cd,mediumorchid#ba55d3,mediumpurple#9370db,mediumseagreen#3cb371"
    ",mediumslateblue#7b68ee,mediumspringgreen#00fa9a,mediumturquoise#48d1cc,mediumvioletred#c71585"
    ",midnightblue#191970,mintcream#f5fffa,mistyrose#ffe4e1,moccasin#ffe4b5,navajowhite#ffdead"
    ",navy#000080,oldlace#fdf5e6,olive#808000,olivedrab#6b8e23,orange#ffa500,orangered#ff4500"
    ",orchid#da70d6,palegoldenrod#eee8aa,palegreen#98fb98,paleturquoise#afeeee,palevioletred#db7093"
    ",papayawhip#ffefd5,peachpuff#ffdab9,peru#cd853f,pink#ffc0cb,plum#dda0dd,powderblue#b0e0e6"
    ",purple#800080,red#ff0000,rosybrown#bc8f8f,royalblue#4169e1,saddlebrown#8b4513,salmon#fa8072"
    ",sandybrown#f4a460,seagreen#2e8b57,seashell#fff5ee,sienna#a0522d,silver#c0c0c0,skyblue#87ceeb"
    ",slateblue#6a5acd,slategray#708090,slategrey#708090,snow#fffafa,springgreen#00ff7f"
    ",steelblue#4682b4,tan#d2b48c,teal#008080,thistle#d8bfd8,tomato#ff6347,turquoise#40e0d0"
    ",violet#ee82ee,wheat#f5deb3,white#ffffff,whitesmoke#f5f5f5,yellow#ffff00,yellowgreen#9acd32";

struct NameCache {
    std::mutex lock;
    QHash<QString, Color> colors; // a null colour: known to be absent
    int searches = 0;
};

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
    return c.model() == Color::ModelMonochrome ? k[0] : k[std::min<qsizetype>(rgbIndex, k.size() - 1)];
}

double red(const Color& c) { return component(c, 0, "Must be an RGB color to use -red"); }
double green(const Color& c) { return component(c, 1, "Must be an RGB color to use -green"); }
double blue(const Color& c) { return component(c, 2, "Must be an RGB color to use -blue"); }

double white(const Color& c)
{
    check(c.model() == Color::ModelMonochrome, "Must be a Monochrome color to use -white");
    return c.components().isEmpty() ? 0.0 : c.components()[0];
}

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
    auto byte = [](double v) { return quint32(std::lround(clamp01(v) * 255.0)); };
    return byte(r) * 65536 + byte(g) * 256 + byte(b);
}

QString stringFromColor(const Color& c)
{
    check(canProvideRGBComponents(c), "Must be an RGB color to use -stringFromColor");
    const auto& k = c.components();
    auto f = [](double v) { return QString::number(v, 'f', 3); };
    if (c.model() == Color::ModelRGB)
        return QStringLiteral("{%1, %2, %3, %4}").arg(f(k[0]), f(k[1]), f(k[2]), f(k[3]));
    if (c.model() == Color::ModelMonochrome)
        return QStringLiteral("{%1, %2}").arg(f(k[0]), f(k[1]));
    return QString();
}

QString hexStringFromColor(const Color& c) { return QStringLiteral("%1").arg(rgbHex(c), 6, 16, QLatin1Char('0')).toUpper(); }

Color colorByMultiplyingByRed(const Color& c, double r, double g, double b, double a) { return combine(c, r, g, b, a, mul, true); }
Color colorByAddingRed(const Color& c, double r, double g, double b, double a) { return combine(c, r, g, b, a, add, true); }
Color colorByLighteningToRed(const Color& c, double r, double g, double b, double a) { return combine(c, r, g, b, a, lighter, false); }
Color colorByDarkeningToRed(const Color& c, double r, double g, double b, double a) { return combine(c, r, g, b, a, darker, false); }

Color colorByMultiplyingBy(const Color& c, double f) { return colorByMultiplyingByRed(c, f, f, f, 1.0); }
Color colorByAdding(const Color& c, double f) { return colorByAddingRed(c, f, f, f, 0.0); }
Color colorByLighteningTo(const Color& c, double f) { return colorByLighteningToRed(c, f, f, f, 0.0); }
Color colorByDarkeningTo(const Color& c, double f) { return colorByDarkeningToRed(c, f, f, f, 1.0); }

Color colorByMultiplyingByColor(const Color& c, const Color& o)
{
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
    const quint64 v = m.captured(1).right(8).toULongLong(&ok, 16);
    return ok ? colorWithRGBHex(quint32(v)) : Color();
}

Color colorWithString(const QString& text)
{
    const QString s = text.trimmed();
    if (!s.startsWith(QLatin1Char('{')) || !s.endsWith(QLatin1Char('}')))
        return Color();
    const QStringList parts = s.mid(1, s.size() - 2).split(QLatin1Char(','));
    QList<double> v;
    for (const QString& p : parts) {
        bool ok = false;
        const double d = p.trimmed().toDouble(&ok);
        if (!ok)
            return Color();
        v << d;
    }
    if (v.size() == 4)
        return Color::rgba(v[0], v[1], v[2], v[3]);
    if (v.size() == 2)
        return Color::white(v[0], v[1]);
    return Color();
}

Color colorWithName(const QString& name)
{
    NameCache& cache = nameCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.colors.constFind(name);
    if (it != cache.colors.cend())
        return *it;
    ++cache.searches;
    const Color found = UIColor_Expanded_Support::searchForColorByName(name);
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
    return Color::rgba(rng->generateDouble(), rng->generateDouble(), rng->generateDouble(), 1.0);
}

} // namespace UIColor_Expanded

namespace UIColor_Expanded_Support {

Color searchForColorByName(const QString& name)
{
    static const QString db = QString::fromLatin1(kColorNameDB);
    const QString key = QStringLiteral(",%1#").arg(name);
    const qsizetype at = db.indexOf(key);
    if (at < 0)
        return Color();
    const QString rest = db.mid(at + key.size(), 6);
    bool ok = false;
    const quint32 hex = rest.toUInt(&ok, 16);
    return ok ? UIColor_Expanded::colorWithRGBHex(hex) : Color();
}

} // namespace UIColor_Expanded_Support
