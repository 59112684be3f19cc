#pragma once
// The crash reporter: once enabled, a fatal signal or an uncaught exception
// leaves one crash log file ("live_report.rvcrash") before the process dies;
// the next launch asks for it as the pending report. Live reports give the
// current state of a thread as crash log bytes while the process runs on.

#include "crashreporter/RVCrashAsync.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <ucontext.h>

// Thrown on misuse: enabling twice, setting callbacks after enabling, a
// process without any name.
class RVCrashReporterException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static inline const QString name = QStringLiteral("RVCrashReporterException");
};

extern const QString DuzezuRVCrashReporterException;
extern const QString DuzezuRVCrashReporterErrorDomain;

enum DuzezuRVCrashReporterError : int {
    RVCrashReporterErrorUnknown = 0,
    RVCrashReporterErrorOperatingSystem = 1,
    RVCrashReporterErrorCrashReportInvalid = 2,
};

// Called from the crash path after the log is written; must itself be
// async-signal-safe.
struct RVCrashReporterCallbacks {
    uint16_t version; // must be 0
    void* context;
    void (*handleSignal)(siginfo_t* info, ucontext_t* uap, void* context);
};

class DuzezuRVCrashReporter {
public:
    // The process-wide reporter, made on the first call from the
    // application's identifier and version.
    static DuzezuRVCrashReporter* sharedReporter();
    // Test hook: forgets the shared reporter so the next call makes a fresh
    // one. Signal handlers once installed stay installed.
    static void resetSharedInstance();

    DuzezuRVCrashReporter(const QString& applicationIdentifier, const QString& applicationVersion);

    QString applicationIdentifier() const { return _applicationIdentifier; }
    QString applicationVersion() const { return _applicationVersion; }
    bool isEnabled() const { return _enabled; }

    QString crashReportDirectory() const { return _crashReportDirectory; }
    QString queuedCrashReportDirectory() const;
    // Where the crash path writes and the pending report is read.
    QString crashReportPath() const;

    bool hasPendingCrashReport() const;
    std::optional<QByteArray> loadPendingCrashReportData() const;
    std::optional<QByteArray> loadPendingCrashReportDataAndReturnError(platform::Error* error) const;
    bool purgePendingCrashReport();
    bool purgePendingCrashReportAndReturnError(platform::Error* error);

    bool enableCrashReporter();
    bool enableCrashReporterAndReturnError(platform::Error* error);

    std::optional<QByteArray> generateLiveReport();
    std::optional<QByteArray> generateLiveReportAndReturnError(platform::Error* error);
    std::optional<QByteArray> generateLiveReportWithThread(rvcrash_thread_t thread);
    std::optional<QByteArray> generateLiveReportWithThread(rvcrash_thread_t thread, platform::Error* error);

    void setCrashCallbacks(const RVCrashReporterCallbacks* callbacks);

private:
    bool populateCrashReportDirectoryAndReturnError(platform::Error* error);

    bool _enabled = false;
    QString _applicationIdentifier;
    QString _applicationVersion;
    QString _crashReportDirectory;
};

// Error values of the reporter's domain.
platform::Error rvcrash_make_error(int code, const QString& description, const std::optional<platform::Error>& underlying = std::nullopt);
platform::Error rvcrash_make_posix_error(int err, const QString& description);
platform::Error rvcrash_make_mach_error(int kr, const QString& description);
