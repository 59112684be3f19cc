#pragma once
#include "platform/ui/Color.h"

#include <QList>
#include <QString>

#include <optional>

// Component access, conversions and arithmetic on colours. The LCD face
// reads red, green and blue through these; the rest is a small toolkit.
// Operations that need RGB components check for them first: in a debug
// build a colour without them fails an assertion with the message given;
// otherwise they answer nothing (or 0).
namespace UIColor_Expanded {

// "Must be an RGB color to use -red" and the like, reported before the
// process stops in debug builds. Tests may install a handler to see it.
void setAssertionHandler(void (*handler)(const QString& message));

int colorSpaceModel(const platform::Color& c);
QString colorSpaceString(const platform::Color& c);
bool canProvideRGBComponents(const platform::Color& c);
// Fills the non-null arguments; false (nothing filled) for other models.
bool red_green_blue_alpha(const platform::Color& c, double* r, double* g, double* b, double* a);

double red(const platform::Color& c);
double green(const platform::Color& c);
double blue(const platform::Color& c);
double white(const platform::Color& c);
double alpha(const platform::Color& c);
std::optional<QList<double>> arrayFromRGBAComponents(const platform::Color& c);

quint32 rgbHex(const platform::Color& c);
QString stringFromColor(const platform::Color& c);
QString hexStringFromColor(const platform::Color& c);

// Arithmetic; each result component is kept within 0..1 where stated.
platform::Color colorByMultiplyingByRed(const platform::Color& c, double r, double g, double b, double a);
platform::Color colorByAddingRed(const platform::Color& c, double r, double g, double b, double a);
platform::Color colorByLighteningToRed(const platform::Color& c, double r, double g, double b, double a);
platform::Color colorByDarkeningToRed(const platform::Color& c, double r, double g, double b, double a);
platform::Color colorByMultiplyingBy(const platform::Color& c, double f);
platform::Color colorByAdding(const platform::Color& c, double f);
platform::Color colorByLighteningTo(const platform::Color& c, double f);
platform::Color colorByDarkeningTo(const platform::Color& c, double f);
platform::Color colorByMultiplyingByColor(const platform::Color& c, const platform::Color& o);
platform::Color colorByAddingColor(const platform::Color& c, const platform::Color& o);
platform::Color colorByLighteningToColor(const platform::Color& c, const platform::Color& o);
platform::Color colorByDarkeningToColor(const platform::Color& c, const platform::Color& o);
platform::Color colorByLuminanceMapping(const platform::Color& c);

// Creation. A null colour means "none".
platform::Color colorWithRGBHex(quint32 hex);
platform::Color colorWithHexString(const QString& text);
platform::Color colorWithString(const QString& text);
platform::Color colorWithName(const QString& name); // CSS3 / SVG keywords, lower case
platform::Color randomColor();

// How many times colorWithName searched the name table (tests: the cache).
int nameSearchCount();

} // namespace UIColor_Expanded

namespace UIColor_Expanded_Support {
platform::Color searchForColorByName(const QString& name);
}
