/*
 * Runs the built alarmclock program as a child process through run() and checks its command line
 * from outside. A mistaken argument must exit with status 2, print the usage, and leave no data
 * directory or screenshot behind. Both the "--opt value" and "--opt=value" forms must work. --help
 * must accept every setting the sources read and must list the README's key table. A data
 * directory whose name is not UTF-8 must be refused and left untouched. settingNamesInSources
 * scans the source tree, while readAll and entries work on raw bytes so that such a name is
 * compared exactly.
 */
#include "tests/common/TestSupport.h"
#include "StoreFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <dirent.h>

namespace {

// exitCode stays -1 when the program timed out or did not exit normally, so a test expecting 0 or
// 2 fails in those cases too.
struct Outcome {
    int exitCode = -1;
    QString out, err;
};

// Runs the program to completion and collects its exit code and both output streams as text.
Outcome run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    QProcessEnvironment e = env;
    // The offscreen platform lets windows open and screenshots be taken with no display present.
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(e);
    p.start(program, args);
    Outcome r;
    // Waits at most 60 seconds. A hung program is killed and reaped so that its output can still
    // be read.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        r.exitCode = p.exitCode();
    }
    // Output is read only after the process has ended, so each stream holds everything the program
    // wrote.
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Every name the sources read as a deployment setting.
QStringList settingNamesInSources()
{
    // Captures the first string argument of Config::value or Config::setDefault when it is wrapped
    // in QStringLiteral or QLatin1String. For example,
    // Config::value(QStringLiteral("weather_host") yields weather_host. Names built in any other
    // way are not found.
    static const QRegularExpression read(
        QStringLiteral(R"re(Config::(?:value|setDefault)\(\s*(?:QStringLiteral|QLatin1String)\("([^"]+)")re"));
    QStringList names;
    // Only these subfolders of ALARMCLOCK_SOURCE_DIR are searched, recursively, and only .cpp and
    // .h files.
    for (const char* dir : {"platform", "engine", "Classes", "ads", "analytics", "crashreporter", "app"}) {
        QDirIterator it(QStringLiteral(ALARMCLOCK_SOURCE_DIR "/") + QLatin1String(dir), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            // A file that cannot be opened is skipped without complaint.
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(f.readAll());
            for (auto m = read.globalMatch(text); m.hasNext();)
                names << m.next().captured(1);
        }
    }
    // A name read in several places is kept once, so each one is passed to --set only once.
    names.removeDuplicates();
    return names;
}

} // namespace

TEST(CommandLine, MistakesAreNamedWithTheUsageAndStartNothing)
{
    ASSERT_FALSE(testsupport::appProgram().isEmpty());
    // The base arguments name a data directory and a screenshot, so any run that wrongly got past
    // parsing would create one or both.
    QTemporaryDir d;
    // Each run would otherwise start on this directory and take a picture.
    const QString dir = d.path() + QStringLiteral("/data");
    const QString shot = d.path() + QStringLiteral("/s.png");
    const QStringList base{QStringLiteral("--data-dir"), dir, QStringLiteral("--screenshot"), shot};
    // Each case's arguments are appended to the base arguments, and says is a substring expected
    // in stderr.
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{QStringLiteral("--no-such-option")}, "unknown option --no-such-option"},
        {{QStringLiteral("--data-dirr"), d.path()}, "unknown option --data-dirr"},
        {{QStringLiteral("--screenshot-file=x.png")}, "unknown option --screenshot-file"},
        {{QStringLiteral("-x")}, "unknown option -x"},
        {{QStringLiteral("stray")}, "unexpected argument \"stray\""},
        {{QStringLiteral("--set"), QStringLiteral("no_such_setting=1")}, "no setting named \"no_such_setting\""},
        {{QStringLiteral("--set=Weather_Host=localhost")}, "no setting named \"Weather_Host\""},
        {{QStringLiteral("--set"), QStringLiteral("weather_host")}, "--set needs NAME=VALUE"},
        {{QStringLiteral("--tall=1")}, "--tall takes no value"},
        {{QStringLiteral("--window-size=10x10")}, "--window-size needs WIDTHxHEIGHT"},
        {{QStringLiteral("--window-size"), QStringLiteral("400")}, "--window-size needs WIDTHxHEIGHT"},
        {{QStringLiteral("--orientation=5")}, "--orientation needs 1, 2, 3 or 4"},
        {{QStringLiteral("--vnc-port"), QStringLiteral("http")}, "--vnc-port needs a port number"},
        {{QStringLiteral("--help"), QStringLiteral("--bogus")}, "unknown option --bogus"},
        // A missing value is said so, not taken from the next option.
        {{QStringLiteral("--orientation"), QStringLiteral("--tall")}, "--orientation needs N"},
        {{QStringLiteral("--set")}, "--set needs NAME=VALUE"},
        // A screenshot keeps nothing: it sets nothing aside either.
        {{QStringLiteral("--start-afresh")}, "--start-afresh cannot be used with --screenshot"},
    };
    for (const auto& c : cases) {
        const QString label = c.args.join(QLatin1Char(' '));
        const Outcome r = run(testsupport::appProgram(), base + c.args);
        // Status 2 is the program's exit code for a command-line mistake.
        EXPECT_EQ(r.exitCode, 2) << label.toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << label.toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("Usage: alarmclock"))) << label.toStdString();
        // An absent data directory shows that the program stopped before starting anything.
        EXPECT_FALSE(QFile::exists(dir)) << label.toStdString() << ": nothing was started";
        EXPECT_FALSE(QFile::exists(shot)) << label.toStdString();
    }
}

TEST(CommandLine, EveryOptionTakesBothForms)
{
    QTemporaryDir d;
    const QString shot = d.path() + QStringLiteral("/s.png");
    // The expected sizes are what the program is asserted to produce. For example, --tall with
    // --orientation=3 gives 568x320, and --orientation 4 with no size option gives 480x320.
    const struct {
        QStringList args;
        QSize size;
    } cases[] = {
        {{QStringLiteral("--screenshot=") + shot, QStringLiteral("--window-size=400x300")}, {400, 300}},
        {{QStringLiteral("--screenshot"), shot, QStringLiteral("--window-size"), QStringLiteral("300x400")}, {300, 400}},
        {{QStringLiteral("--screenshot"), shot, QStringLiteral("--tall"), QStringLiteral("--orientation=3")}, {568, 320}},
        {{QStringLiteral("--screenshot=") + shot, QStringLiteral("--orientation"), QStringLiteral("4"),
          QStringLiteral("--set=window_title=x"), QStringLiteral("--set"), QStringLiteral("display_name=y"),
          QStringLiteral("--vnc-port=6000")},
         {480, 320}},
    };
    for (const auto& c : cases) {
        const QString label = c.args.join(QLatin1Char(' '));
        // Removing the old image means a missing screenshot reads as a null image and fails the
        // size check, instead of passing on the previous case's picture.
        QFile::remove(shot);
        // Every case uses the = form of --data-dir on the same directory.
        const Outcome r = run(testsupport::appProgram(), QStringList{QStringLiteral("--data-dir=") + d.path()} + c.args);
        ASSERT_EQ(r.exitCode, 0) << label.toStdString() << "\n" << r.err.toStdString();
        EXPECT_EQ(QImage(shot).size(), c.size) << label.toStdString();
    }
    // The store lying directly in d shows that the whole text after = was taken as the directory.
    EXPECT_TRUE(QFile::exists(d.path() + QStringLiteral("/AlarmClockApp.sqlite"))) << "--data-dir=DIR is that directory";
}

TEST(CommandLine, HelpShowsTheUsageAndEverySettingTheProgramReadsCanBeSet)
{
    const Outcome help = run(testsupport::appProgram(), {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QLatin1String("Usage: alarmclock"))) << help.out.toStdString();
    EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();

    const QStringList names = settingNamesInSources();
    // More than 20 names guards against a scan that found nothing, which would make the --set
    // check pass vacuously.
    ASSERT_GT(names.size(), 20) << "the sources were found";
    QStringList args;
    // Every name is set to 1 and --help comes last. Exit 0 with empty stderr shows that no name
    // was rejected as unknown.
    for (const QString& n : names)
        args << QStringLiteral("--set") << n + QStringLiteral("=1");
    const Outcome all = run(testsupport::appProgram(), args + QStringList{QStringLiteral("--help")});
    EXPECT_EQ(all.exitCode, 0) << all.err.toStdString();
    EXPECT_TRUE(all.err.isEmpty()) << all.err.toStdString();
}

// The help says every key of the README's table of keys, in the table's
// words, and no other.
TEST(CommandLine, TheHelpSaysTheKeysOfTheReadmesTableInItsWords)
{
    const Outcome help = run(testsupport::appProgram(), {QStringLiteral("--help")});
    ASSERT_EQ(help.exitCode, 0);
    QFile readme(QStringLiteral(ALARMCLOCK_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    QStringList rows; // "keys what it does"
    QStringList keys;
    bool inTable = false;
    for (const QString& line : QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'))) {
        // The table starts at the row beginning "| key |" and runs while lines start with '|'. The
        // "|---" separator row is skipped.
        const bool header = line.startsWith(QLatin1String("| key |"));
        inTable = header || (inTable && line.startsWith(QLatin1Char('|')));
        if (inTable && !header && !line.startsWith(QLatin1String("|---"))) {
            // Cell 1 is the key. A row such as "| Ctrl+K | opens it |" gives key "Ctrl+K" and row
            // text "Ctrl+K opens it".
            keys << line.section(QLatin1Char('|'), 1, 1).trimmed();
            rows << (keys.last() + QLatin1Char(' ') + line.section(QLatin1Char('|'), 2, 2)).simplified();
        }
    }
    const QString table = keys.join(QLatin1Char(','));
    // Each listed key must appear as a whole word in the table, so a README table that drops one
    // fails here.
    for (const char* key : {"F11", "Ctrl+K", "Tab", "Space", "Return", "Escape", "arrows", "PageUp", "Home", "Delete", "Alt+Up"})
        EXPECT_TRUE(table.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(QLatin1String(key))))))
            << key << " in the README's keys";

    // The help's keys: an entry a line at two spaces, its words wrapped
    // beneath.
    const QString keysSection = help.out.section(QLatin1String("\nKeys"), 1).section(QLatin1Char('\n'), 1);
    // Collapsing whitespace joins wrapped help lines and their indents into single spaces, so each
    // one-line README row can be found as a substring.
    const QString said = keysSection.simplified();
    for (const QString& row : rows)
        EXPECT_TRUE(said.contains(row)) << qPrintable(row) << "\nnot in --help:\n" << qPrintable(keysSection);
    // Only an entry's first line starts with exactly two spaces and then a non-space, because
    // wrapped lines are indented further. Equal counts mean the help lists no keys beyond the
    // README's.
    EXPECT_EQ(keysSection.count(QRegularExpression(QStringLiteral("(^|\\n)  \\S"))), rows.size()) << qPrintable(keysSection);
}

namespace {

// Opens the file by its raw byte path, so no text conversion can alter a non-UTF-8 name. Returns
// an empty array if the file cannot be opened.
QByteArray readAll(const QByteArray& path)
{
    QByteArray bytes;
    if (std::FILE* f = std::fopen(path.constData(), "rb")) {
        char buf[65536];
        // Reads in 64 KiB chunks until fread returns 0, at end of file or on error.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            bytes.append(buf, qsizetype(n));
        std::fclose(f);
    }
    return bytes;
}

// A folder's entries by their bytes (Qt cannot name every one).
QList<QByteArray> entries(const QByteArray& dir)
{
    QList<QByteArray> names;
    // Lists names straight from readdir, skipping "." and "..". Returns an empty list if the
    // folder cannot be opened.
    if (DIR* d = ::opendir(dir.constData())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names << QByteArray(e->d_name);
        ::closedir(d);
    }
    return names;
}

} // namespace

// Qt cannot hold such a name: it would become another (U+FFFD) directory
// with no alarms in it.
TEST(CommandLine, ADataDirectoryWhoseNameIsNotUtf8IsRefusedAndLeftAsItIs)
{
    QTemporaryDir d;
    const QString good = d.path() + QStringLiteral("/alarms");
    // A screenshot run on a fresh directory creates the store that the alarm is then written into.
    const Outcome seed = run(testsupport::appProgram(), {QStringLiteral("--data-dir"), good, QStringLiteral("--screenshot"), good + QStringLiteral("/seed.png")});
    ASSERT_EQ(seed.exitCode, 0) << seed.err.toStdString();
    const QString store = good + QStringLiteral("/AlarmClockApp.sqlite");
    queryStore(store, QStringLiteral("INSERT INTO Alarm (ID, IsEnabled, Name, Time, RepeatDays, Sound, Music, SelectedSoundType, Volume, "
                              "ShouldVibrate, ShuffleiPodMusic, SoundFadeInMins, SnoozeMins, SnoozeCounter, LastSaveDateTime, "
                              "AutoSnoozeSecs, AutoSnoozeTotalTimes, AutoSnoozeExecutedTimes) "
                              "VALUES (1, 1, 'Work', '07:30:00', '1111100', 'Classic', '', 1, 0.8, 0, 0, -1, 10, 0, "
                              "'2024-03-04T09:05:07.000Z', -1, 5, 0)"));
    ASSERT_EQ(queryStore(store, QStringLiteral("SELECT Name FROM Alarm")), QStringLiteral("Work"));
    const QByteArray parent = QFile::encodeName(d.path());
    // The literal is split because "\xfe" followed directly by 'a' would read 'a' as another hex
    // digit.
    const QByteArray bad = parent + "/al\xff\xfe" "arms";
    // The folder is renamed through the byte API because a QString cannot hold this name.
    ASSERT_EQ(::rename(QFile::encodeName(good).constData(), bad.constData()), 0);
    const QByteArray storeBytes = readAll(bad + "/AlarmClockApp.sqlite");
    ASSERT_FALSE(storeBytes.isEmpty());

    // The shell hands the bytes on as they are.
    const QString name = QStringLiteral("\"$(printf 'al\\377\\376arms')\"");
    const QString shot = QStringLiteral(" --screenshot \"$P/s.png\"");
    // printf's octal escapes make the same bytes inside the shell. The four cases cover the
    // separate-argument form, the = form, a relative "." from inside the folder, and the default
    // folders found through HOME.
    const QString cases[] = {
        QStringLiteral("exec \"$APP\" --data-dir \"$P\"/") + name + shot,
        QStringLiteral("exec \"$APP\" --data-dir=\"$P\"/") + name + shot,
        // A relative name inside it.
        QStringLiteral("cd \"$P\"/") + name + QStringLiteral(" && exec \"$APP\" --data-dir .") + shot,
        // The default folders under a home of that name.
        QStringLiteral("unset XDG_DATA_HOME; HOME=\"$P\"/") + name + QStringLiteral(" exec \"$APP\"") + shot,
    };
    // The program path and parent folder reach the script through the environment, so the script
    // itself never quotes them.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APP"), testsupport::appProgram());
    env.insert(QStringLiteral("P"), d.path());
    for (const QString& script : cases) {
        // exec replaces the shell, so the exit code seen here is the program's own.
        const Outcome r = run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, env);
        EXPECT_EQ(r.exitCode, 2) << script.toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("not valid UTF-8"))) << r.err.toStdString();
        // The refusal shows the offending bytes as \x escapes rather than as replaced characters.
        EXPECT_TRUE(r.err.contains(QLatin1String("al\\xff\\xfearms"))) << "names it as it is: " << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(d.path() + QStringLiteral("/s.png"))) << script.toStdString();
        // No stand-in was made beside it, and the store is as it was.
        EXPECT_EQ(entries(parent), QList<QByteArray>{bad.mid(parent.size() + 1)}) << script.toStdString();
        // Comparing against the earlier bytes shows the store was neither opened for writing nor
        // rewritten.
        EXPECT_EQ(readAll(bad + "/AlarmClockApp.sqlite"), storeBytes) << script.toStdString();
    }
    // Named so that the temporary folder can go.
    ASSERT_EQ(::rename(bad.constData(), QFile::encodeName(good).constData()), 0);
}
