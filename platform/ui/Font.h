#pragma once
#include <QFont>
#include <QString>

namespace platform {

// Fonts by the names the screens ask for. "DS-Digital" is a segment-display
// face (DSEG, from the fonts-dseg package), "Arial" and "Helvetica" a sans
// face of the same metrics (Liberation Sans), and so are the system fonts.
// Sizes are in points, one pixel per point at scale 1.
class Font {
public:
    static QFont fontWithName(const QString& name, double size);
    static QFont systemFontOfSize(double size);
    static QFont boldSystemFontOfSize(double size);
    // The size a font was made with (the point size of the phone's fonts).
    static double pointSize(const QFont& font);
};

} // namespace platform
