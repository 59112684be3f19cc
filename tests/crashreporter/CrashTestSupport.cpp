/*
 * Spawns a helper program with posix_spawn, its standard output sent to a file under the given
 * cache home and its XDG_CACHE_HOME pointed at that home. It then polls for the child's end until
 * the timeout, when the child is killed. The first line of the captured output is taken as the
 * crash report path, and the report's bytes are read when that file exists.
 */
#include "CrashTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

ChildRun runCrashChild(const QStringList& args, const QString& cacheHome, int timeoutMs)
{
    return runChildProgram(CRASH_CHILD_PATH, args, cacheHome, timeoutMs);
}

ChildRun runChildProgram(const char* program, const QStringList& args, const QString& cacheHome, int timeoutMs)
{
    ChildRun run;
    QString outPath = cacheHome + QStringLiteral("/child-stdout.txt");
    QByteArray outPathBytes = QFile::encodeName(outPath);

    // argStore owns the argument bytes, so the char pointers in argv stay valid until posix_spawn
    // has copied them; posix_spawn does no PATH search, so program must be a path.
    std::vector<QByteArray> argStore { QByteArray(program) };
    for (const QString& a : args)
        argStore.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStore;
    // Every inherited XDG_CACHE_HOME is dropped, so the only one the child sees is the one
    // appended below.
    for (char** e = environ; *e != nullptr; ++e) {
        if (strncmp(*e, "XDG_CACHE_HOME=", 15) != 0)
            envStore.emplace_back(*e);
    }
    envStore.push_back("XDG_CACHE_HOME=" + QFile::encodeName(cacheHome));
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is redirected; the child's standard error stays the parent's.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPathBytes.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        // A failed spawn returns the defaults: not finished, no output, no report.
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);

    int status = 0;
    // waited counts only the 10 ms sleeps, so the real wait can run past timeoutMs. A killed child
    // leaves finished false, with termSignal 0 and exitCode -1.
    for (int waited = 0;; waited += 10) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            run.finished = true;
            break;
        }
        if (waited >= timeoutMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10 * 1000);
    }
    if (run.finished) {
        if (WIFSIGNALED(status))
            run.termSignal = WTERMSIG(status);
        else if (WIFEXITED(status))
            run.exitCode = WEXITSTATUS(status);
    }

    QFile out(outPath);
    if (out.open(QIODevice::ReadOnly)) {
        run.output = QString::fromUtf8(out.readAll());
        run.reportPath = run.output.section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    QFile report(run.reportPath);
    // An empty first line yields no path, so reportExists stays false without asking the file
    // system.
    run.reportExists = !run.reportPath.isEmpty() && report.exists();
    if (run.reportExists && report.open(QIODevice::ReadOnly))
        run.report = report.readAll();
    return run;
}

// Writes the body to protoc's standard input and waits up to 30 s. It returns false when protoc
// cannot start, runs too long, crashes or exits with a nonzero status.
bool protocDecodesRaw(const QByteArray& body, QString* output)
{
    QProcess protoc;
    protoc.start(QStringLiteral("protoc"), { QStringLiteral("--decode_raw") });
    if (!protoc.waitForStarted())
        return false;
    protoc.write(body);
    protoc.closeWriteChannel();
    if (!protoc.waitForFinished(30000))
        return false;
    if (output != nullptr)
        *output = QString::fromUtf8(protoc.readAllStandardOutput());
    return protoc.exitStatus() == QProcess::NormalExit && protoc.exitCode() == 0;
}
