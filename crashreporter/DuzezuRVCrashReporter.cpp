/*
 * Installs crash capture for the process and manages the files it leaves behind. sharedReporter
 * creates one reporter named after the application. enableCrashReporterAndReturnError prepares the
 * report directory, syncs the loaded-image list, initialises thread support and stores the crash
 * file path in global writer state. Only after all that does it register the signal and terminate
 * handlers, so everything the crash path reads is ready before it can run. On a signal,
 * signal_handler_callback writes the log to live_report.rvcrash and then calls an optional user
 * callback set earlier through setCrashCallbacks. Later, the pending-report methods test, read and
 * delete that file, and generateLiveReport writes the same kind of log for a running thread into a
 * temporary file and returns its bytes.
 */
#include "crashreporter/DuzezuRVCrashReporter.h"
#include "crashreporter/DuzezuRVCrashSignalHandler.h"
#include "crashreporter/RVCrashImageList.h"
#include "crashreporter/RVCrashLogWriter.h"
#include "crashreporter/RVCrashThreads.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/Singleton.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>
#include <vector>

const QString DuzezuRVCrashReporterException = QStringLiteral("RVCrashReporterException");
const QString DuzezuRVCrashReporterErrorDomain = QStringLiteral("RVCrashReporterErrorDomain");

namespace {

// Byte cap for each written log and the largest file the readers accept as a report.
constexpr uint64_t kOutputLimit = 65536;
// Images a crash can list beyond those known at the last sync.
constexpr size_t kReservedImages = 512;

// Created on the first sharedReporter call; resetSharedInstance retires it.
DuzezuRVCrashReporter* g_sharedReporter = nullptr;

// What the crash path needs, ready before any handler can run: the writer
// record and, right after it, the crash file's path.
struct CrashWriterState {
    // Set up during enabling; uncaught_exception_handler stores exception details in it just
    // before calling abort.
    rvcrash_log_writer writer;
    // Heap copy made by strdup before the handler is registered, so the crash path does no string
    // conversion; replaced, with the old copy freed, on each enabling attempt.
    char* path;
};
CrashWriterState g_crashWriterState;

// The signal handler reads this directly rather than through imageList(), relying on enabling
// having initialised it first.
rvcrash_async_image_list g_imageList;
std::once_flag g_imageListOnce;
// Serialises syncs from different threads; the crash path never takes it.
std::mutex g_imageSyncMutex;

struct UserCallbacks {
    void* context;
    void (*handleSignal)(siginfo_t*, ucontext_t*, void*);
};
// Zero-initialised, so no user callback runs unless setCrashCallbacks stores one.
UserCallbacks g_userCallbacks {};

rvcrash_async_image_list* imageList()
{
    // call_once runs the initialisation exactly once, even when first uses race.
    std::call_once(g_imageListOnce, [] { rvcrash_nasync_image_list_init(&g_imageList, rvcrash_task_self()); });
    return &g_imageList;
}

// Brings the image list up to date; with symbols for crash-time lookups.
void syncImages()
{
    std::lock_guard<std::mutex> lock(g_imageSyncMutex);
    rvcrash_nasync_image_list_sync_loaded(imageList(), true);
}

// Opens the crash file for writing without following what may have been
// put at its path: a link or a pipe there is replaced by a new file, so a
// crash never truncates another file nor blocks on a reader.
int openCrashFileForWriting(const char* path)
{
    // O_NOFOLLOW fails on a symlink, O_NONBLOCK keeps a FIFO from blocking the open, and fstat
    // confirms a regular file before the descriptor is returned.
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            return fd;
        close(fd);
    }
    // Whatever defeated the first open is removed, and O_EXCL makes the second open either create
    // a fresh file or fail.
    unlink(path);
    return open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

void signal_handler_callback(int, siginfo_t* info, ucontext_t* uap, void* context)
{
    // context is the &g_crashWriterState pointer passed at registration.
    auto* state = static_cast<CrashWriterState*>(context);
    int fd = openCrashFileForWriting(state->path);
    // If no file can be opened, nothing is written and the user callback is skipped as well.
    if (fd < 0)
        return;
    rvcrash_async_file file;
    // Output stops at kOutputLimit bytes, the same cap the readers accept.
    rvcrash_async_file_init(&file, fd, kOutputLimit);
    rvcrash_log_writer_write(&state->writer, rvcrash_thread_self(), &g_imageList, &file, info, uap);
    rvcrash_log_writer_close(&state->writer);
    rvcrash_async_file_close(&file);
    // The user callback runs only after the log has been written and both writer and file are
    // closed.
    if (g_userCallbacks.handleSignal != nullptr)
        g_userCallbacks.handleSignal(info, uap, g_userCallbacks.context);
}

QString demangled(const char* name)
{
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // Falls back to the raw name when demangling fails.
    QString result = QString::fromUtf8(status == 0 && text != nullptr ? text : name);
    free(text);
    return result;
}

void uncaught_exception_handler()
{
    // A terminate call with no active exception goes straight to abort.
    if (std::exception_ptr current = std::current_exception()) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        QByteArray name = demangled(type != nullptr ? type->name() : "unknown").toUtf8();
        QByteArray reason;
        // Rethrowing is the only way to reach what(); exceptions not derived from std::exception
        // leave the reason empty.
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            reason = QByteArray(e.what());
        } catch (...) {
        }
        // Still on the throwing stack: no frame has been unwound yet.
        void* frames[RVCRASH_MAX_EXCEPTION_FRAMES];
        // At most RVCRASH_MAX_EXCEPTION_FRAMES return addresses are captured.
        int count = backtrace(frames, RVCRASH_MAX_EXCEPTION_FRAMES);
        std::vector<uint64_t> callstack;
        for (int i = 0; i < count; ++i)
            callstack.push_back(reinterpret_cast<uintptr_t>(frames[i]));
        rvcrash_log_writer_set_exception(&g_crashWriterState.writer, name.constData(), reason.constData(), callstack.data(),
                                         callstack.size());
    }
    abort();
}

QString processName()
{
    // The GNU libc short program name, read in the local 8-bit encoding.
    return QString::fromLocal8Bit(program_invocation_short_name);
}

// The reverse-domain identifier of the application, when it has one.
QString bundleIdentifier()
{
    // For example, domain "example.com" and name "App" give "com.example.App"; an empty domain or
    // name gives an empty string, which makes sharedReporter fall back to the process name.
    const QString domain = QCoreApplication::organizationDomain();
    const QString name = QCoreApplication::applicationName();
    if (domain.isEmpty() || name.isEmpty())
        return {};
    QStringList parts = domain.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    std::reverse(parts.begin(), parts.end());
    parts << name;
    return parts.join(QLatin1Char('.'));
}

} // namespace

// The underlying error is flattened into a map of its domain and code, not stored whole.
platform::Error rvcrash_make_error(int code, const QString& description, const std::optional<platform::Error>& underlying)
{
    QVariantMap info { { platform::Error::LocalizedDescriptionKey, description } };
    if (underlying) {
        info.insert(platform::Error::UnderlyingErrorKey,
                    QVariantMap { { QStringLiteral("domain"), underlying->domain }, { QStringLiteral("code"), underlying->code } });
    }
    return platform::Error(DuzezuRVCrashReporterErrorDomain, code, info);
}

platform::Error rvcrash_make_posix_error(int err, const QString& description)
{
    return rvcrash_make_error(RVCrashReporterErrorOperatingSystem, description, platform::Error(QStringLiteral("NSPOSIXErrorDomain"), err));
}

platform::Error rvcrash_make_mach_error(int kr, const QString& description)
{
    return rvcrash_make_error(RVCrashReporterErrorOperatingSystem, description, platform::Error(QStringLiteral("NSMachErrorDomain"), kr));
}

DuzezuRVCrashReporter* DuzezuRVCrashReporter::sharedReporter()
{
    // Later calls return the first reporter unchanged, whatever the application settings are by
    // then.
    if (g_sharedReporter != nullptr)
        return g_sharedReporter;

    QString identifier = bundleIdentifier();
    if (identifier.isEmpty()) {
        identifier = processName();
        // Throws only when both the identifier and the process name are empty.
        if (identifier.isEmpty())
            throw RVCrashReporterException("Can not determine process identifier or process name");
        platform::consoleLog(QStringLiteral("[RVCrashReporter] Warning -- bundle identifier, using process name %1").arg(identifier));
    }
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        platform::consoleLog(QStringLiteral("[RVCrashReporter] Warning -- bundle version unavailable"));
    g_sharedReporter = new DuzezuRVCrashReporter(identifier, version);
    return g_sharedReporter;
}

void DuzezuRVCrashReporter::resetSharedInstance()
{
    // The analytics queue may still hold the old reporter: retired, not deleted.
    if (g_sharedReporter)
        platform::keepRetired(std::shared_ptr<DuzezuRVCrashReporter>(g_sharedReporter));
    // The next sharedReporter call builds a new reporter from the current application settings.
    g_sharedReporter = nullptr;
}

DuzezuRVCrashReporter::DuzezuRVCrashReporter(const QString& applicationIdentifier, const QString& applicationVersion)
    : _applicationIdentifier(applicationIdentifier)
    , _applicationVersion(applicationVersion)
{
    QString folder = applicationIdentifier;
    // Slashes become underscores so the identifier forms one directory name, e.g. "a/b" gives
    // "a_b".
    folder.replace(QLatin1Char('/'), QLatin1Char('_'));
    _crashReportDirectory = QDir(platform::Paths::cachesDirectory()).filePath(QStringLiteral("com.duzezu.crashreporter.data/") + folder);
}

QString DuzezuRVCrashReporter::queuedCrashReportDirectory() const
{
    return QDir(_crashReportDirectory).filePath(QStringLiteral("queued_reports"));
}

QString DuzezuRVCrashReporter::crashReportPath() const
{
    return QDir(_crashReportDirectory).filePath(QStringLiteral("live_report.rvcrash"));
}

bool DuzezuRVCrashReporter::populateCrashReportDirectoryAndReturnError(platform::Error* error)
{
    // The report directory first, then its queued_reports child; a directory that already exists
    // keeps its current permissions.
    for (const QString& dir : { _crashReportDirectory, queuedCrashReportDirectory() }) {
        if (QFileInfo(dir).isDir())
            continue;
        // New directories get mode 0755. Any mkpath or permission failure is reported as EACCES,
        // whatever the real cause.
        if (!QDir().mkpath(dir)
            || !QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                               | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther)) {
            if (error != nullptr)
                *error = rvcrash_make_posix_error(EACCES, QStringLiteral("Could not create the crash report directory %1").arg(dir));
            return false;
        }
    }
    return true;
}

namespace {

// What the crash path wrote: a regular file of at most the writer's limit.
// Anything else at the path (a link, a pipe, a device, a larger file) is no
// report, and is neither followed nor waited on.
std::optional<QByteArray> readCrashFile(const QString& path, int* err)
{
    // On failure err receives the reason, which the caller turns into text.
    return platform::readRegularFile(path, qint64(kOutputLimit), err);
}

} // namespace

bool DuzezuRVCrashReporter::hasPendingCrashReport() const
{
    struct stat st;
    // lstat so that a symlink at the path never counts; a regular file above the size cap is not
    // pending either.
    return lstat(QFile::encodeName(crashReportPath()).constData(), &st) == 0 && S_ISREG(st.st_mode)
        && uint64_t(st.st_size) <= kOutputLimit;
}

std::optional<QByteArray> DuzezuRVCrashReporter::loadPendingCrashReportData() const
{
    return loadPendingCrashReportDataAndReturnError(nullptr);
}

std::optional<QByteArray> DuzezuRVCrashReporter::loadPendingCrashReportDataAndReturnError(platform::Error* error) const
{
    int err = 0;
    std::optional<QByteArray> data = readCrashFile(crashReportPath(), &err);
    if (!data && error != nullptr) {
        // ELOOP, EINVAL and EFBIG get specific wording; any other code uses strerror.
        const QString why = err == ELOOP ? QStringLiteral("it is a symbolic link")
            : err == EINVAL             ? QStringLiteral("it is not a regular file")
            : err == EFBIG              ? QStringLiteral("it is larger than any crash log")
                                        : QString::fromLocal8Bit(strerror(err));
        *error = rvcrash_make_posix_error(err, QStringLiteral("No crash report read from %1: %2").arg(crashReportPath(), why));
    }
    return data;
}

bool DuzezuRVCrashReporter::purgePendingCrashReport()
{
    return purgePendingCrashReportAndReturnError(nullptr);
}

bool DuzezuRVCrashReporter::purgePendingCrashReportAndReturnError(platform::Error* error)
{
    QFile file(crashReportPath());
    // A missing file counts as failure here and is reported as ENOENT.
    if (file.remove())
        return true;
    if (error != nullptr)
        *error = rvcrash_make_posix_error(file.exists() ? EACCES : ENOENT, file.errorString());
    return false;
}

bool DuzezuRVCrashReporter::enableCrashReporter()
{
    return enableCrashReporterAndReturnError(nullptr);
}

bool DuzezuRVCrashReporter::enableCrashReporterAndReturnError(platform::Error* error)
{
    // A second enabling throws instead of returning false.
    if (_enabled)
        throw RVCrashReporterException("The crash reporter has alread been enabled");
    if (!populateCrashReportDirectoryAndReturnError(error))
        return false;

    // Everything the crash path needs that is not safe to get there,
    // including room for the images loaded from now on.
    syncImages();
    rvcrash_nasync_image_list_reserve(imageList(), kReservedImages);
    // errno is read straight after the failure so the error carries its cause.
    if (!rvcrash_nasync_threads_init()) {
        if (error != nullptr)
            *error = rvcrash_make_posix_error(errno, QStringLiteral("Failed to register signal handler"));
        return false;
    }
    // Frees the path left by an earlier attempt that failed later on; free does nothing on the
    // first call, when the pointer is still null.
    free(g_crashWriterState.path);
    g_crashWriterState.path = strdup(QFile::encodeName(crashReportPath()).constData());
    // The final false here contrasts with the true passed for live reports.
    rvcrash_log_writer_init(&g_crashWriterState.writer, _applicationIdentifier.toUtf8().constData(),
                            _applicationVersion.toUtf8().constData(), false);

    DuzezuRVCrashSignalHandler* handler = DuzezuRVCrashSignalHandler::sharedHandler();
    // A null handler is reported as ENOMEM, matching its description.
    if (handler == nullptr) {
        if (error != nullptr)
            *error = rvcrash_make_posix_error(ENOMEM, QStringLiteral("Could not initialize alternative signal stack"));
        return false;
    }
    // The handler fills in the error itself when registration fails.
    if (!handler->registerHandlerWithCallback(signal_handler_callback, &g_crashWriterState, error))
        return false;

    // _enabled is set last, so an attempt that failed at any earlier step can be retried.
    std::set_terminate(uncaught_exception_handler);
    _enabled = true;
    return true;
}

std::optional<QByteArray> DuzezuRVCrashReporter::generateLiveReport()
{
    return generateLiveReportWithThread(rvcrash_thread_self(), nullptr);
}

std::optional<QByteArray> DuzezuRVCrashReporter::generateLiveReportAndReturnError(platform::Error* error)
{
    return generateLiveReportWithThread(rvcrash_thread_self(), error);
}

std::optional<QByteArray> DuzezuRVCrashReporter::generateLiveReportWithThread(rvcrash_thread_t thread)
{
    return generateLiveReportWithThread(thread, nullptr);
}

// noinline keeps __builtin_return_address(0) pointing into this function's caller, which the
// synthetic signal below records.
__attribute__((noinline)) std::optional<QByteArray> DuzezuRVCrashReporter::generateLiveReportWithThread(rvcrash_thread_t thread,
                                                                                                     platform::Error* error)
{
    QByteArray pathTemplate = QFile::encodeName(QDir(QDir::tempPath()).filePath(QStringLiteral("live_crash_report.XXXXXX")));
    // mkstemp rewrites the XXXXXX in place, so the template is copied into a writable buffer that
    // includes its terminating null.
    std::vector<char> path(pathTemplate.constData(), pathTemplate.constData() + pathTemplate.size() + 1);
    int fd = mkstemp(path.data());
    if (fd < 0) {
        if (error != nullptr)
            *error = rvcrash_make_posix_error(errno, QStringLiteral("Failed to create temporary path"));
        return std::nullopt;
    }

    // Unlike enabling, this sync and the thread setup ignore failure.
    syncImages();
    rvcrash_nasync_threads_init();

    rvcrash_log_writer writer;
    rvcrash_log_writer_init(&writer, _applicationIdentifier.toUtf8().constData(), _applicationVersion.toUtf8().constData(), true);
    rvcrash_async_file file;
    rvcrash_async_file_init(&file, fd, kOutputLimit);

    // A synthetic trap signal describing this call: zeroed, then marked as a trace trap at the
    // caller's address.
    siginfo_t info;
    memset(&info, 0, sizeof(info));
    info.si_signo = SIGTRAP;
    info.si_code = TRAP_TRACE;
    info.si_addr = __builtin_return_address(0);

    // The calling thread goes through the writer's current-thread path; any other thread is
    // written with no context.
    if (thread == rvcrash_thread_self())
        rvcrash_log_writer_write_curthread(&writer, imageList(), &file, &info);
    else
        rvcrash_log_writer_write(&writer, thread, imageList(), &file, &info, nullptr);

    rvcrash_log_writer_close(&writer);
    rvcrash_async_file_close(&file);
    // Freed here, which the crash path never does for its global writer.
    rvcrash_log_writer_free(&writer);

    QFile report(QFile::decodeName(path.data()));
    // On open failure the temporary file is left in place.
    if (!report.open(QIODevice::ReadOnly)) {
        if (error != nullptr)
            *error = rvcrash_make_error(RVCrashReporterErrorUnknown, QStringLiteral("Unable to open live crash report for reading"));
        return std::nullopt;
    }
    QByteArray data = report.readAll();
    report.close();
    // A failed unlink is only logged; the data is still returned.
    if (unlink(path.data()) != 0)
        platform::consoleLog(QStringLiteral("Failure occured deleting live crash report: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    return data;
}

void DuzezuRVCrashReporter::setCrashCallbacks(const RVCrashReporterCallbacks* callbacks)
{
    // Callbacks must be set before enabling, because they are read from the crash path.
    if (_enabled)
        throw RVCrashReporterException("The crash reporter has alread been enabled");
    // Version 0 is the only accepted layout; the abort also stops release builds, where assert
    // does nothing.
    assert(callbacks->version == 0);
    if (callbacks->version != 0)
        abort();
    g_userCallbacks.context = callbacks->context;
    g_userCallbacks.handleSignal = callbacks->handleSignal;
}
