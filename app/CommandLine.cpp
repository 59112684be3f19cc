/*
 * Reads argv into an Options value before Qt starts, and prints the usage. parseCommandLine walks
 * the arguments once: single-dash words are matched against Qt's own options and skipped together
 * with their value, and each double-dash word is looked up in the options table, given its value,
 * and handed to that entry's apply, which checks it and writes the Options field. Any mistake goes
 * through fail, which prints the reason and the usage to stderr and returns false. After the loop
 * come checks that span several options and the environment.
 */
#include "app/CommandLine.h"

#include "platform/foundation/Config.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace {

// Declared ahead because the option table's lambdas below call them before their definitions.
const QStringList& knownSettingNames();
QString fileNameFromBytes(const QByteArray& bytes, QString* why);

// Bytes as a person can read them back: what is not printable ASCII as \xNN.
QString shown(const QByteArray& bytes)
{
    QString out;
    for (const char c : bytes) {
        const uchar u = uchar(c);
        // Printable ASCII is 0x20 (space) through 0x7e (~); anything else becomes a backslash, x
        // and two lower-case hex digits padded with 0, so a tab (0x09) shows as \x09 and byte 0xff
        // as \xff.
        if (u >= 0x20 && u < 0x7f)
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out;
}

QByteArray currentDirectoryBytes()
{
    QByteArray buf(4096, '\0');
    while (!::getcwd(buf.data(), size_t(buf.size()))) {
        // getcwd fails with ERANGE when the path does not fit, so the buffer doubles from 4096
        // bytes; once a buffer over 1 MiB (the 2 MiB one) has failed too, or on any other error,
        // the result is empty.
        if (errno != ERANGE || buf.size() > (1 << 20))
            return QByteArray();
        buf.resize(buf.size() * 2);
    }
    // Constructing from the C string stops at the terminating NUL, which trims the zero-filled
    // rest of the buffer.
    return QByteArray(buf.constData());
}

// One entry of the long-option table: name is matched against the argument up to its first '=',
// and a non-null value means the option requires a value, taken from after '=' or from the next
// argument.
struct Option {
    const char* name;
    const char* value; // the value's name in the usage; null for a switch
    // Takes the option's value; false with the reason in why.
    std::function<bool(Options&, const QByteArray&, QString* why)> apply;
};

// Parses v as a decimal int and accepts it only within low..high inclusive; out is written only on
// success, so a rejected value leaves the caller's field as it was.
bool intIn(const QByteArray& v, int low, int high, int* out)
{
    bool ok = false;
    const int n = QString::fromLatin1(v).toInt(&ok);
    if (!ok || n < low || n > high)
        return false;
    *out = n;
    return true;
}

const QList<Option>& options()
{
    // Built once on first use; parseCommandLine looks entries up by exact name, so there is no
    // abbreviation, and each switch's lambda returns its assignment, which is true.
    static const QList<Option> list{
        {"--data-dir", "DIR",
         [](Options& o, const QByteArray& v, QString* why) {
             // A relative name is only as good as the directory it is in.
             if (!v.startsWith('/') && fileNameFromBytes(currentDirectoryBytes(), why).isEmpty())
                 return false;
             o.dataDir = fileNameFromBytes(v, why);
             return !o.dataDir.isEmpty();
         }},
        {"--screenshot", "FILE",
         [](Options& o, const QByteArray& v, QString* why) {
             o.screenshot = fileNameFromBytes(v, why);
             return !o.screenshot.isEmpty();
         }},
        {"--window-size", "WxH",
         [](Options& o, const QByteArray& v, QString* why) {
             // Splits on a lower-case x: "1024x768" gives 1024 by 768, while "1024X768" or
             // "10x20x30" fail the two-part check; each side must be 80 through 16384.
             const QList<QByteArray> wh = v.split('x');
             int w = 0, h = 0;
             if (wh.size() != 2 || !intIn(wh[0], 80, 16384, &w) || !intIn(wh[1], 80, 16384, &h)) {
                 *why = QStringLiteral("needs WIDTHxHEIGHT in pixels, at least 80x80");
                 return false;
             }
             o.windowSize = QSize(w, h);
             return true;
         }},
        {"--vnc-port", "N",
         [](Options& o, const QByteArray& v, QString* why) {
             // Writes straight into o.vncPort, so a rejected value such as 0 or 65536 leaves the
             // default 5900 in place.
             if (intIn(v, 1, 65535, &o.vncPort))
                 return true;
             *why = QStringLiteral("needs a port number");
             return false;
         }},
        {"--orientation", "N",
         [](Options& o, const QByteArray& v, QString* why) {
             if (intIn(v, 1, 4, &o.orientation))
                 return true;
             *why = QStringLiteral("needs 1, 2, 3 or 4");
             return false;
         }},
        {"--set", "NAME=VALUE",
         [](Options&, const QByteArray& v, QString* why) {
             // Decoded in the local 8-bit encoding; eq <= 0 rejects both a missing '=' (-1) and an
             // empty name such as "=x" (0).
             const QString s = QString::fromLocal8Bit(v);
             const qsizetype eq = s.indexOf(QLatin1Char('='));
             if (eq <= 0) {
                 *why = QStringLiteral("needs NAME=VALUE");
                 return false;
             }
             // Surrounding spaces are dropped only for the lookup: " music_dir =x" is checked as
             // music_dir, while the whole text goes to parseAssignment.
             const QString name = s.left(eq).trimmed();
             if (!knownSettingNames().contains(name)) {
                 *why = QStringLiteral("has no setting named \"%1\"").arg(name);
                 return false;
             }
             // Nothing is stored in Options: the override goes into platform::Config during
             // parsing, before later arguments are checked, and parseAssignment's result becomes
             // this option's.
             return platform::Config::parseAssignment(s);
         }},
        {"--tall", nullptr, [](Options& o, const QByteArray&, QString*) { return o.tall = true; }},
        {"--notifier", nullptr, [](Options& o, const QByteArray&, QString*) { return o.notifier = true; }},
        {"--start-afresh", nullptr, [](Options& o, const QByteArray&, QString*) { return o.startAfresh = true; }},
        {"--help", nullptr, [](Options& o, const QByteArray&, QString*) { return o.help = true; }},
    };
    return list;
}

// Qt's own options, handed on to it as they stand (a session manager
// restarts the app with -session, for example): name and whether a value
// follows.
const QList<std::pair<const char*, bool>>& qtOptions()
{
    // The bool tells whether a value follows, either as the next argument or joined by '=' as in
    // -style=fusion.
    static const QList<std::pair<const char*, bool>> list{
        {"-platform", true}, {"-platformpluginpath", true}, {"-platformtheme", true}, {"-plugin", true},
        {"-qwindowgeometry", true}, {"-qwindowicon", true}, {"-qwindowtitle", true}, {"-session", true},
        {"-display", true}, {"-geometry", true}, {"-name", true}, {"-style", true}, {"-stylesheet", true},
        {"-reverse", false}, {"-widgetcount", false}, {"-nograb", false}, {"-dograb", false}, {"-sync", false},
    };
    return list;
}

// Prints "alarmclock: " with the reason, a blank line and the usage, all to stderr; returning
// false lets callers write return fail(...).
bool fail(const QString& what)
{
    std::fprintf(stderr, "alarmclock: %s\n\n", qPrintable(what));
    printUsage(stderr);
    return false;
}

// A file name that survives the trip through QString (Qt keeps no bytes that
// are not UTF-8), or an empty string and the reason in why.
QString fileNameFromBytes(const QByteArray& bytes, QString* why)
{
    // An empty argument is refused before decoding, so --data-dir "" reports that it needs a name.
    if (bytes.isEmpty()) {
        *why = QStringLiteral("needs a name");
        return QString();
    }
    const QString name = QFile::decodeName(bytes);
    // Decoding and re-encoding gives back the same bytes only when they are valid UTF-8; for the
    // bytes caf followed by 0xe9 the decoded name re-encodes differently, and the argument is
    // refused and shown as caf\xe9.
    if (QFile::encodeName(name) == bytes)
        return name;
    *why = QStringLiteral("\"%1\" is not valid UTF-8, and the app can name files in UTF-8 only: rename it, or choose another")
               .arg(shown(bytes));
    return QString();
}

// The deployment settings --set accepts: every one the program reads.
const QStringList& knownSettingNames()
{
    // The lookup in --set is exact and case-sensitive, so each name a deployment may override has
    // to appear here as written.
    static const QStringList names{
        QStringLiteral("ad_server_host"), QStringLiteral("ad_server_scheme"), QStringLiteral("ads.bad_ad_report_url"),
        QStringLiteral("ads.core_page_load_timeout"), QStringLiteral("ads.publisher_toolbar_script_url"),
        QStringLiteral("ads.request_timeout"), QStringLiteral("ads.signal_block_key"), QStringLiteral("ads.signal_message_key"),
        QStringLiteral("analytics_ad_host"), QStringLiteral("analytics_ad_log_host"), QStringLiteral("analytics_api_key"),
        QStringLiteral("analytics_appcloud_host"), QStringLiteral("analytics_appcloud_staging_host"), QStringLiteral("analytics_host"),
        QStringLiteral("analytics_secure"), QStringLiteral("analytics_timeout"), QStringLiteral("banner_ad_unit_id"),
        QStringLiteral("bundle_development_region"), QStringLiteral("bundle_identifier"), QStringLiteral("device_model"),
        QStringLiteral("device_os_version"), QStringLiteral("display_name"), QStringLiteral("geocoding_host"),
        QStringLiteral("geocoding_url_format"), QStringLiteral("help_facebook_url"), QStringLiteral("help_twitter_url"),
        QStringLiteral("help_website_url"), QStringLiteral("interstitial_ad_unit_id"), QStringLiteral("leds_dir"),
        QStringLiteral("location_nmea_file"), QStringLiteral("location_source"), QStringLiteral("max_http_body_bytes"),
        QStringLiteral("max_http_load_seconds"), QStringLiteral("mediation_html_host"), QStringLiteral("mediation_ping_host"),
        QStringLiteral("mraid_script_host"), QStringLiteral("music_dir"), QStringLiteral("paid_edition_url"),
        QStringLiteral("publisher_ad_server_host"), QStringLiteral("reachability_host"), QStringLiteral("resources_dir"),
        QStringLiteral("review_url"), QStringLiteral("weather_api_key"), QStringLiteral("weather_host"),
        QStringLiteral("weather_url_format"), QStringLiteral("web_engine_module"), QStringLiteral("window_title"),
    };
    return names;
}

// The keys a person has, as --help says them; the README's table of keys
// says each in the same words.
struct KeyHelp {
    // Left column text, padded to 29 characters by printUsage; what is the description printUsage
    // word-wraps.
    const char* keys;
    const char* what;
};

const QList<KeyHelp>& keyHelp()
{
    static const QList<KeyHelp> keys{
        {"F11", "full screen on and off (a bedside clock is read from across the room)"},
        {"Ctrl+Right, Ctrl+Left", "turn the device clockwise, anticlockwise"},
        {"Ctrl+Up", "stand the device upright"},
        {"Ctrl+K", "shake the device"},
        {"Ctrl+M", "minimise: the app goes to the background; restoring brings it back"},
        {"Tab, Shift+Tab", "move the focus (drawn as a blue ring) through the screen's buttons, switches and rows"},
        {"Space, Return", "work the focused button, switch or row; in an alert, Return presses its default button"},
        {"arrows", "move within the focused control (segments, slider, tabs, rows); in the time picker Left and Right choose "
                   "a wheel, Up and Down turn it, and digits can be typed (A and P for the half of the day)"},
        {"Escape", "leave a screen by its Back, Cancel or Close button; in an alert or action sheet, its cancel button"},
        {"PageUp, PageDown, Home, End",
         "move the focus in a list to its first or last row, or a page on, scrolling to show it; with the focus "
         "elsewhere, or in a text longer than the screen (Help), scroll by a page, or to the top or end"},
        {"Delete, Backspace",
         "in a list's edit mode (Edit), ask to delete the focused row; pressed again, or Return, deletes it; Escape keeps it"},
        {"Alt+Up, Alt+Down", "in a list's edit mode, move the focused row up or down"},
    };
    return keys;
}

} // namespace

// Starts at 1 to skip the program name and writes only the fields that appear, so anything not
// given keeps the defaults Options was created with; the first mistake ends parsing.
bool parseCommandLine(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-h") {
            o.help = true;
            continue;
        }
        if (!arg.startsWith("--")) {
            auto qt = std::find_if(qtOptions().begin(), qtOptions().end(), [&](const auto& q) {
                // A Qt option matches exactly, or, when it takes a value, in the joined form such
                // as -style=fusion; the word stays in argv for Qt and is only skipped here.
                return arg == q.first || (q.second && arg.startsWith(QByteArray(q.first) + '='));
            });
            // A word starting with '-' is reported as an unknown option, any other word as an
            // unexpected argument.
            if (qt == qtOptions().end())
                return fail(arg.startsWith('-') ? QStringLiteral("unknown option %1").arg(shown(arg))
                                                : QStringLiteral("unexpected argument \"%1\"").arg(shown(arg)));
            // A valued Qt option without '=' also skips the next argument; with argv "alarmclock
            // -style", i becomes 2, equal to argc, and parsing fails.
            if (qt->second && arg == qt->first && ++i >= argc)
                return fail(QStringLiteral("%1 needs a value").arg(QLatin1String(qt->first)));
            continue;
        }
        // Splits at the first '=' only: "--set=a=b" gives name "--set" and value "a=b".
        const qsizetype eq = arg.indexOf('=');
        const QByteArray name = eq < 0 ? arg : arg.left(eq);
        auto opt = std::find_if(options().begin(), options().end(), [&](const Option& p) { return name == p.name; });
        if (opt == options().end())
            return fail(QStringLiteral("unknown option %1").arg(shown(name)));
        QByteArray value;
        if (!opt->value) {
            if (eq >= 0)
                return fail(QStringLiteral("%1 takes no value").arg(QLatin1String(opt->name)));
        } else if (eq >= 0) {
            value = arg.mid(eq + 1);
        } else if (i + 1 < argc && !QByteArray(argv[i + 1]).startsWith("--")) {
            value = argv[++i];
        } else {
            return fail(QStringLiteral("%1 needs %2").arg(QLatin1String(opt->name), QLatin1String(opt->value)));
        }
        QString why;
        // why is filled by the option's lambda, giving messages such as "--vnc-port needs a port
        // number".
        if (!opt->apply(o, value, &why))
            return fail(QStringLiteral("%1 %2").arg(QLatin1String(opt->name), why));
    }
    // A screenshot keeps nothing, and sets nothing aside.
    if (o.startAfresh && !o.screenshot.isEmpty())
        return fail(QStringLiteral("--start-afresh cannot be used with --screenshot"));
    // The default folders come from these.
    if (o.dataDir.isEmpty() && !o.help)
        for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            // Runs after the loop, so argument order does not matter, and is skipped with --help
            // or an explicit --data-dir; an unset or empty XDG variable is replaced by HOME, whose
            // bytes must then form a valid file name, while an empty value is let through.
            const char* from = qEnvironmentVariableIsEmpty(var) ? "HOME" : var;
            const QByteArray dir = qgetenv(from);
            QString why;
            if (!dir.isEmpty() && fileNameFromBytes(dir, &why).isEmpty())
                return fail(QStringLiteral("$%1 %2 with --data-dir").arg(QLatin1String(from), why));
        }
    return true;
}

// Prints the fixed usage text, then each key entry with its keys in a 29-character column after
// two spaces and its description wrapped to 79 characters, continuation lines indented to column
// 31.
void printUsage(std::FILE* to)
{
    std::fprintf(
        to,
        "Usage: alarmclock [--data-dir DIR] [--tall] [--orientation N] [--window-size WxH]\n"
        "                  [--screenshot FILE] [--vnc-port N] [--set NAME=VALUE] [--start-afresh]\n"
        "                  [--help]\n\n"
        "A bedside alarm clock.\n\n"
        "Options (each also as --option=VALUE):\n"
        "  --data-dir DIR      keep alarms, settings and caches under DIR\n"
        "                      (default: the XDG data directory)\n"
        "  --tall              a 320 x 568 screen instead of 320 x 480\n"
        "  --orientation N     start turned to interface orientation N: 1 or 2\n"
        "                      portrait, 3 or 4 landscape (default: as last time)\n"
        "  --window-size WxH   open the window W x H pixels large; the clock is\n"
        "                      scaled to fill it (default: as last time, first\n"
        "                      one pixel per point)\n"
        "  --screenshot FILE   start, settle for about a second, save the window\n"
        "                      as PNG to FILE and quit (runs offscreen)\n"
        "  --vnc-port N        with no display, serve the window over VNC from port N\n"
        "                      on (default 5900; the next free one when taken)\n"
        "  --set NAME=VALUE    override a deployment setting (service hosts, keys);\n"
        "                      also ALARMCLOCK_<NAME> in the environment\n"
        "  --start-afresh      when the store file is empty or missing while alarms are\n"
        "                      still scheduled from it (the app then does not start):\n"
        "                      keep both aside, name them, and start as on a first launch\n"
        "  --notifier          the notifier mode the app starts itself when it closes\n"
        "                      with alarms to ring (with --data-dir)\n"
        "  --help              show this help\n\n"
        "With no display (no DISPLAY or WAYLAND_DISPLAY) the window is served over\n"
        "VNC on this machine's loopback address only, with no password; reach it from\n"
        "elsewhere through an SSH tunnel. QT_QPA_PLATFORM chooses another Qt platform\n"
        "(linuxfb, eglfs fill the device's screen).\n"
        "The turn and the window's size and place are kept for the next start.\n\n"
        "Keys (desktop stand-ins for the phone's hardware):\n");
    // The description column, wrapped to 79 characters.
    constexpr int kKeysWidth = 29;
    constexpr int kLineWidth = 79;
    for (const KeyHelp& k : keyHelp()) {
        // A negative field width left-justifies: "  F11" is padded with spaces to 31 characters,
        // where the description starts.
        QString line = QStringLiteral("  %1").arg(QLatin1String(k.keys), -kKeysWidth);
        for (const QString& word : QString::fromUtf8(k.what).split(QLatin1Char(' '))) {
            // A word that would push a line already holding a description word past 79 characters
            // starts a new line of 31 spaces; at exactly 31 the line holds no word yet, so the
            // next word goes on without a leading space.
            if (line.size() > kKeysWidth + 2 && line.size() + 1 + word.size() > kLineWidth) {
                std::fprintf(to, "%s\n", qPrintable(line));
                line = QString(kKeysWidth + 2, QLatin1Char(' '));
            } else if (line.size() > kKeysWidth + 2) {
                line += QLatin1Char(' ');
            } else {
                line.resize(kKeysWidth + 2, QLatin1Char(' '));
            }
            line += word;
        }
        std::fprintf(to, "%s\n", qPrintable(line));
    }
}
