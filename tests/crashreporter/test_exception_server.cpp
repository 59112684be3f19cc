// The exception server: real faults in a child program (handled, declined,
// forwarded, thread-only, sent rather than raised), and registration and
// deregistration in this process.

#include "CrashTestSupport.h"
#include "crashreporter/DuzezuRVCrashMachExceptionServer.h"
#include "crashreporter/DuzezuRVCrashReporter.h"

#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

// A finished run of the exception child together with its non-empty output lines.
struct Child {
    ChildRun run;
    QStringList lines;

    // The key=value fields of the first line that starts with `prefix`;
    // empty when there is none.
    QMap<QString, QString> fields(const QString& prefix) const
    {
        // The "_line" entry makes the map non-empty whenever a line matches, even one without
        // key=value words. has() relies on this.
        QMap<QString, QString> out;
        for (const QString& line : lines) {
            // Matches a line equal to the prefix, or the prefix followed by a space, so "callback"
            // does not match "callbacks".
            if (!line.startsWith(prefix + QLatin1Char(' ')) && line != prefix)
                continue;
            for (const QString& word : line.split(QLatin1Char(' '))) {
                int eq = word.indexOf(QLatin1Char('='));
                if (eq > 0)
                    out.insert(word.left(eq), word.mid(eq + 1));
            }
            out.insert(QStringLiteral("_line"), line);
            return out;
        }
        return out;
    }
    bool has(const QString& prefix) const { return !fields(prefix).isEmpty(); }
    // Plain prefix match, returning -1 when absent. An ordering check therefore fails if the later
    // line is missing.
    int indexOf(const QString& prefix) const
    {
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith(prefix))
                return i;
        }
        return -1;
    }
};

// Runs the exception child with one mode argument. Empty lines, such as the one after a final
// newline, are dropped.
Child runExceptionChild(const char* mode)
{
    QTemporaryDir dir;
    Child child { runChildProgram(EXCEPTION_CHILD_PATH, { QString::fromLatin1(mode) }, dir.path()), {} };
    child.lines = child.run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_TRUE(child.run.finished) << mode << " hung:\n" << qPrintable(child.run.output);
    return child;
}

// Holds the result of a get-exception-ports call. count goes in as the array capacity and comes
// back as the number of entries.
struct Ports {
    rvcrash_exception_mask_t masks[RVCRASH_EXC_MAX_HANDLERS] {};
    rvcrash_port_t ports[RVCRASH_EXC_MAX_HANDLERS] {};
    rvcrash_exception_behavior_t behaviors[RVCRASH_EXC_MAX_HANDLERS] {};
    rvcrash_thread_state_flavor_t flavors[RVCRASH_EXC_MAX_HANDLERS] {};
    uint32_t count = RVCRASH_EXC_MAX_HANDLERS;

    // Port, behaviour and flavor of one exception type.
    std::tuple<rvcrash_port_t, rvcrash_exception_behavior_t, rvcrash_thread_state_flavor_t> of(int type) const
    {
        // Returns the first entry whose mask contains the type's bit, or a null port with zero
        // behaviour and flavor when none does.
        for (uint32_t i = 0; i < count; ++i) {
            if ((masks[i] & (1u << type)) != 0)
                return { ports[i], behaviors[i], flavors[i] };
        }
        return { RVCRASH_PORT_NULL, 0, 0 };
    }
};

Ports taskPorts()
{
    Ports p;
    EXPECT_EQ(rvcrash_task_get_exception_ports(rvcrash_task_self(), RVCRASH_EXC_MASK_ALL, p.masks, &p.count, p.ports, p.behaviors, p.flavors),
              RVCRASH_KERN_SUCCESS);
    return p;
}

Ports threadPorts(rvcrash_thread_t thread)
{
    Ports p;
    EXPECT_EQ(rvcrash_thread_get_exception_ports(thread, RVCRASH_EXC_MASK_ALL, p.masks, &p.count, p.ports, p.behaviors, p.flavors),
              RVCRASH_KERN_SUCCESS);
    return p;
}

// The signals compared before and after registration to detect changed handlers.
constexpr int kFaultSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP };

struct Disposition {
    void* handler;
    int flags;
    bool operator==(const Disposition&) const = default;
};

// Reads each fault signal's handler and flags without changing them.
std::vector<Disposition> dispositions()
{
    std::vector<Disposition> out;
    for (int sig : kFaultSignals) {
        struct sigaction sa;
        sigaction(sig, nullptr, &sa);
        // The C library adds its return trampoline's flag to whatever it
        // installs; with or without it the disposition is the same.
        constexpr int kRestorerFlag = 0x04000000;
        out.push_back({ reinterpret_cast<void*>(sa.sa_sigaction), sa.sa_flags & ~kRestorerFlag });
    }
    return out;
}

// Given to registrations whose exceptions must never arrive; any call fails the test.
bool neverCalled(rvcrash_task_t, rvcrash_thread_t, rvcrash_exception_type_t, const int64_t*, uint32_t, void*)
{
    ADD_FAILURE() << "no exception was expected";
    return false;
}

// The main thread's id as the child prints it, or empty when missing.
QString mainThread(const Child& c)
{
    return c.fields(QStringLiteral("main")).value(QStringLiteral("thread"));
}

} // namespace

// Each case runs the child once. The callback line must report the type, two codes, the first
// code, the task and the faulting thread. It must run on another thread while the faulting thread
// waits, and come before the resumed line.
TEST(ExceptionServer, AFaultReachesTheCallbackOnTheServerThreadAndHandledResumesIt)
{
    // A page fault the callback repairs, and a breakpoint trap.
    struct Case {
        const char* mode;
        const char* type;
        int code0;
        const char* resumed;
    } cases[] = {
        { "segv-fixed", "1", SEGV_ACCERR, "resumed value=42" },
        { "trap-handled", "6", 128 /* SI_KERNEL */, "resumed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Child child = runExceptionChild(c.mode);
        EXPECT_EQ(child.run.exitCode, 0) << qPrintable(child.run.output);
        auto callback = child.fields(QStringLiteral("callback"));
        ASSERT_FALSE(callback.isEmpty()) << qPrintable(child.run.output);
        EXPECT_EQ(callback[QStringLiteral("type")], QLatin1String(c.type));
        EXPECT_EQ(callback[QStringLiteral("codes")], QStringLiteral("2"));
        EXPECT_EQ(callback[QStringLiteral("code0")].toInt(), c.code0);
        EXPECT_EQ(callback[QStringLiteral("task_ok")], QStringLiteral("1"));
        EXPECT_EQ(callback[QStringLiteral("thread")], mainThread(child)) << "the faulting thread is named";
        EXPECT_NE(callback[QStringLiteral("server")], mainThread(child)) << "the callback runs on the server thread";
        EXPECT_EQ(callback[QStringLiteral("waiting")], QStringLiteral("1"));
        EXPECT_TRUE(child.lines.contains(QLatin1String(c.resumed)));
        // indexOf returns -1 for a missing resumed line, which fails this comparison.
        EXPECT_GT(child.indexOf(QLatin1String(c.resumed)), child.indexOf(QStringLiteral("callback")));
    }
    // The fault address travels as a 32-bit code, as the default behaviour sends it.
    Child child = runExceptionChild("segv-fixed");
    bool ok = false;
    quint64 page = child.fields(QStringLiteral("main")).value(QStringLiteral("page")).toULongLong(&ok, 16);
    ASSERT_TRUE(ok);
    quint64 code1 = child.fields(QStringLiteral("callback")).value(QStringLiteral("code1")).toULongLong(&ok, 16);
    // Only the low 32 bits are compared, since the code reaches the callback truncated to 32 bits.
    EXPECT_EQ(code1 & 0xffffffffu, page & 0xffffffffu);
}

// With no earlier handler, the callback still runs but the default action then kills the child.
// With an earlier sigaction handler, that handler runs after the callback, on the faulting main
// thread, and exits with 42.
TEST(ExceptionServer, DeclinedFaultsGoOnAsSignals)
{
    // Nobody before: the default action ends the process.
    Child unhandled = runExceptionChild("segv-unhandled");
    EXPECT_TRUE(unhandled.has(QStringLiteral("callback")));
    EXPECT_EQ(unhandled.run.termSignal, SIGSEGV) << qPrintable(unhandled.run.output);
    EXPECT_FALSE(unhandled.has(QStringLiteral("resumed")));

    // A signal handler installed before gets the signal after the callback.
    Child previous = runExceptionChild("segv-previous");
    EXPECT_EQ(previous.run.exitCode, 42) << qPrintable(previous.run.output);
    int callbackAt = previous.indexOf(QStringLiteral("callback"));
    int previousAt = previous.indexOf(QStringLiteral("previous sigaction signal=11"));
    ASSERT_GE(callbackAt, 0);
    EXPECT_GT(previousAt, callbackAt);
    EXPECT_EQ(previous.fields(QStringLiteral("previous sigaction")).value(QStringLiteral("thread")), mainThread(previous));
}

// abort and raise send signals without a hardware fault, so no exception message exists and the
// callback must never appear.
TEST(ExceptionServer, SignalsSentByTheProcessNeverReachTheServer)
{
    struct Case {
        const char* mode;
        int signo;
    } cases[] = { { "abort", SIGABRT }, { "raise-segv", SIGSEGV } };
    for (const auto& c : cases) {
        Child child = runExceptionChild(c.mode);
        EXPECT_EQ(child.run.termSignal, c.signo) << c.mode;
        EXPECT_FALSE(child.has(QStringLiteral("callback"))) << c.mode << ":\n" << qPrintable(child.run.output);
    }
}

// Only the helper thread is registered. Its fault reaches the callback exactly once, while the
// main thread's trap reaches the earlier sigaction handler with signal 5.
TEST(ExceptionServer, AThreadRegistrationCatchesOnlyThatThread)
{
    Child child = runExceptionChild("thread-only");
    EXPECT_EQ(child.run.exitCode, 0) << qPrintable(child.run.output);
    QString helper = child.fields(QStringLiteral("helper")).value(QStringLiteral("thread"));
    auto previous = child.fields(QStringLiteral("previous sigaction"));
    EXPECT_EQ(previous.value(QStringLiteral("signal")), QStringLiteral("5"));
    EXPECT_EQ(previous.value(QStringLiteral("thread")), mainThread(child)) << "the main thread's trap passes the server by";
    EXPECT_EQ(child.run.output.count(QStringLiteral("callback ")), 1);
    EXPECT_EQ(child.fields(QStringLiteral("callback")).value(QStringLiteral("thread")), helper);
    EXPECT_TRUE(child.has(QStringLiteral("helper resumed")));
}

// Each earlier handler uses a different behaviour, and the forwarded message must match it: its
// id, whether it names the faulting thread ("0" when it does not), and whether it carries the
// thread state.
TEST(ExceptionServer, DeclinedExceptionsGoToTheEarlierHandlerInItsOwnForm)
{
    struct Case {
        const char* mode;
        const char* id;
        bool identity;
        bool state;
    } cases[] = {
        { "forward-default", "2401", true, false },
        { "forward-state", "2402", false, true },
        { "forward-identity", "2403", true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Child child = runExceptionChild(c.mode);
        EXPECT_EQ(child.run.exitCode, 0) << qPrintable(child.run.output);
        auto forwarded = child.fields(QStringLiteral("forwarded"));
        ASSERT_FALSE(forwarded.isEmpty()) << qPrintable(child.run.output);
        EXPECT_GT(child.indexOf(QStringLiteral("forwarded")), child.indexOf(QStringLiteral("callback")));
        EXPECT_EQ(forwarded[QStringLiteral("id")], QLatin1String(c.id));
        EXPECT_EQ(forwarded[QStringLiteral("type")], QStringLiteral("6"));
        EXPECT_EQ(forwarded[QStringLiteral("code0")], QStringLiteral("128"));
        EXPECT_EQ(forwarded[QStringLiteral("thread")], c.identity ? mainThread(child) : QStringLiteral("0"));
        if (c.state) {
            EXPECT_EQ(forwarded[QStringLiteral("flavor")], QStringLiteral("5"));
            EXPECT_EQ(forwarded[QStringLiteral("pc_ok")], QStringLiteral("1")) << "the state is the faulting thread's registers";
        }
        EXPECT_TRUE(child.has(QStringLiteral("resumed"))) << "the earlier handler's success resumes the thread";
    }

    // An earlier handler that wants 64-bit codes is not forwarded to.
    Child wide = runExceptionChild("forward-wide");
    EXPECT_TRUE(wide.has(QStringLiteral("callback")));
    EXPECT_FALSE(wide.has(QStringLiteral("forwarded")));
    EXPECT_EQ(wide.run.termSignal, SIGTRAP) << qPrintable(wide.run.output);
}

// A foreign message too large for the server is still answered without error, with a bad-id
// refusal. A later fault is then handled and resumed normally.
TEST(ExceptionServer, OversizedForeignMessagesAreRefusedAndTheServerCarriesOn)
{
    Child child = runExceptionChild("large-message");
    EXPECT_EQ(child.run.exitCode, 0) << qPrintable(child.run.output);
    auto junk = child.fields(QStringLiteral("junk"));
    EXPECT_EQ(junk.value(QStringLiteral("kr")), QStringLiteral("0"));
    EXPECT_EQ(junk.value(QStringLiteral("reply_id")), QStringLiteral("107"));
    EXPECT_EQ(junk.value(QStringLiteral("answer")).toInt(), RVCRASH_MIG_BAD_ID);
    EXPECT_TRUE(child.has(QStringLiteral("callback")));
    EXPECT_TRUE(child.has(QStringLiteral("resumed")));
}

TEST(ExceptionServer, DeregisteringRestoresExactlyTheEarlierHandlers)
{
    // Taken before any port is set; compared again only at the end, after every task port is
    // cleared.
    const auto originalDispositions = dispositions();
    rvcrash_port_t access, breakpoint;
    ASSERT_EQ(rvcrash_port_allocate(&access), RVCRASH_KERN_SUCCESS);
    ASSERT_EQ(rvcrash_port_allocate(&breakpoint), RVCRASH_KERN_SUCCESS);
    rvcrash_task_t task = rvcrash_task_self();
    // Two earlier handlers with different behaviours and flavors, so restoration is checked for
    // each form rather than one default.
    ASSERT_EQ(rvcrash_task_set_exception_ports(task, 1u << RVCRASH_EXC_BAD_ACCESS, access, RVCRASH_EXCEPTION_STATE,
                                               RVCRASH_THREAD_STATE_FLAVOR), RVCRASH_KERN_SUCCESS);
    ASSERT_EQ(rvcrash_task_set_exception_ports(task, 1u << RVCRASH_EXC_BREAKPOINT, breakpoint,
                                               RVCRASH_EXCEPTION_DEFAULT | RVCRASH_MACH_EXCEPTION_CODES, 7), RVCRASH_KERN_SUCCESS);
    const Ports before = taskPorts();
    // Taken after the two ports are set. The signal handlers must return to exactly this state
    // after deregistration.
    const auto beforeDispositions = dispositions();

    {
        DuzezuRVCrashMachExceptionServer server;
        platform::Error error;
        ASSERT_TRUE(server.registerHandlerForTask(task, 0, neverCalled, nullptr, &error)) << qPrintable(error.description());
        Ports during = taskPorts();
        // The server's port is found through the bad-access slot. The four fault types must all
        // point to it with the default behaviour and the thread state flavor.
        rvcrash_port_t serverPort = std::get<0>(during.of(RVCRASH_EXC_BAD_ACCESS));
        EXPECT_TRUE(rvcrash_port_valid(serverPort));
        for (int type : { RVCRASH_EXC_BAD_ACCESS, RVCRASH_EXC_BAD_INSTRUCTION, RVCRASH_EXC_ARITHMETIC, RVCRASH_EXC_BREAKPOINT })
            EXPECT_EQ(during.of(type), std::make_tuple(serverPort, rvcrash_exception_behavior_t(RVCRASH_EXCEPTION_DEFAULT), rvcrash_thread_state_flavor_t(RVCRASH_THREAD_STATE_FLAVOR))) << type;
        // Exception types outside the server's mask keep whatever port they had.
        EXPECT_EQ(during.of(RVCRASH_EXC_SOFTWARE), before.of(RVCRASH_EXC_SOFTWARE)) << "outside the mask";
        EXPECT_NE(dispositions(), beforeDispositions) << "illegal instructions and arithmetic faults are now caught";

        ASSERT_TRUE(server.deregisterHandlerAndReturnError(&error)) << qPrintable(error.description());
        EXPECT_FALSE(server.isRegistered());
    }
    Ports after = taskPorts();
    // Types that had a port before get back port, behaviour and flavor unchanged; types that had
    // none end with a null port.
    for (int type = 1; type < RVCRASH_EXC_TYPES_COUNT; ++type) {
        auto [port, behavior, flavor] = before.of(type);
        if (rvcrash_port_valid(port))
            EXPECT_EQ(after.of(type), before.of(type)) << type;
        else
            EXPECT_EQ(std::get<0>(after.of(type)), RVCRASH_PORT_NULL) << type;
    }
    EXPECT_EQ(dispositions(), beforeDispositions);

    // A thread's registration touches that thread's ports only.
    std::atomic<rvcrash_thread_t> tid { 0 };
    std::atomic<bool> done { false };
    std::thread worker([&] {
        tid = rvcrash_thread_self();
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Spins until the worker has stored its id.
    while (tid == 0)
        std::this_thread::yield();
    {
        DuzezuRVCrashMachExceptionServer server;
        ASSERT_TRUE(server.registerHandlerForTask(task, tid, neverCalled, nullptr, nullptr));
        EXPECT_TRUE(rvcrash_port_valid(std::get<0>(threadPorts(tid).of(RVCRASH_EXC_ARITHMETIC))));
        // A thread registration must leave the task-level ports as they were.
        EXPECT_EQ(taskPorts().of(RVCRASH_EXC_ARITHMETIC), after.of(RVCRASH_EXC_ARITHMETIC));
        ASSERT_TRUE(server.deregisterHandlerAndReturnError(nullptr));
        // After deregistration the thread has no port left for these types.
        for (int type : { RVCRASH_EXC_BAD_ACCESS, RVCRASH_EXC_ARITHMETIC, RVCRASH_EXC_BREAKPOINT })
            EXPECT_EQ(std::get<0>(threadPorts(tid).of(type)), RVCRASH_PORT_NULL) << type;
    }
    done = true;
    worker.join();

    // With no port left, the fault signals are handled as they were at first.
    EXPECT_EQ(rvcrash_task_set_exception_ports(task, RVCRASH_EXC_MASK_ALL, RVCRASH_PORT_NULL, RVCRASH_EXCEPTION_DEFAULT, 0),
              RVCRASH_KERN_SUCCESS);
    EXPECT_EQ(dispositions(), originalDispositions);
    rvcrash_port_deallocate(access);
    rvcrash_port_deallocate(breakpoint);
}

TEST(ExceptionServer, MisuseIsAProgrammingErrorAndAFailedRegistrationLeavesNothing)
{
    // Deregistering before registering, and registering twice, both throw std::logic_error with
    // fixed messages.
    DuzezuRVCrashMachExceptionServer server;
    try {
        server.deregisterHandlerAndReturnError(nullptr);
        ADD_FAILURE() << "deregistering without a registration must throw";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "No handler registered!");
    }

    ASSERT_TRUE(server.registerHandlerForTask(rvcrash_task_self(), 0, neverCalled, nullptr, nullptr));
    try {
        server.registerHandlerForTask(rvcrash_task_self(), 0, neverCalled, nullptr, nullptr);
        ADD_FAILURE() << "registering twice must throw";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Register called twice!");
    }
    EXPECT_TRUE(server.isRegistered());
    ASSERT_TRUE(server.deregisterHandlerAndReturnError(nullptr));

    // Another process's task and a thread that does not exist cannot be taken.
    const Ports before = taskPorts();
    struct Case {
        rvcrash_task_t task;
        rvcrash_thread_t thread;
    } cases[] = { { 1, 0 }, { rvcrash_task_self(), 0x3ffffff0 } };
    for (const auto& c : cases) {
        platform::Error error;
        EXPECT_FALSE(server.registerHandlerForTask(c.task, c.thread, neverCalled, nullptr, &error));
        EXPECT_FALSE(server.isRegistered());
        EXPECT_EQ(error.domain, DuzezuRVCrashReporterErrorDomain);
        EXPECT_EQ(error.code, RVCrashReporterErrorOperatingSystem);
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Failed to set task exception ports"));
        QVariantMap underlying = error.userInfo.value(platform::Error::UnderlyingErrorKey).toMap();
        EXPECT_EQ(underlying.value(QStringLiteral("domain")).toString(), QStringLiteral("NSMachErrorDomain"));
        EXPECT_EQ(underlying.value(QStringLiteral("code")).toInt(), RVCRASH_KERN_INVALID_ARGUMENT);
    }
    // A failed registration must leave every task port unchanged.
    Ports after = taskPorts();
    for (int type = 1; type < RVCRASH_EXC_TYPES_COUNT; ++type)
        EXPECT_EQ(after.of(type), before.of(type)) << type;
}

TEST(ExceptionPorts, AnExceptionLeftUnansweredAtADeallocatedPortFailsInsteadOfWaiting)
{
    rvcrash_port_t port;
    ASSERT_EQ(rvcrash_port_allocate(&port), RVCRASH_KERN_SUCCESS);
    // The send right lets the raiser's message reach the port.
    ASSERT_EQ(rvcrash_port_insert_send_right(port), RVCRASH_KERN_SUCCESS);
    std::atomic<rvcrash_kern_return_t> answer { RVCRASH_KERN_SUCCESS };
    std::atomic<bool> returned { false };
    // Raising blocks for a reply, so it runs on its own thread. returned shows whether it has come
    // back.
    std::thread raiser([&] {
        int64_t codes[2] = { 1, 0x10 };
        answer = rvcrash_exception_raise(port, RVCRASH_EXCEPTION_DEFAULT, 0, rvcrash_thread_self(), rvcrash_task_self(),
                                         RVCRASH_EXC_BAD_ACCESS, codes, 2, nullptr, nullptr);
        returned = true;
    });
    // Waits until the request is queued, and leaves it there: a receive into
    // a buffer too small for it only looks.
    rvcrash_msg_header_t queued {};
    // A receive buffer the size of the header, with the large-receive option, fails with the
    // too-large result. The message stays queued, and its header reports its real size.
    ASSERT_EQ(rvcrash_mach_msg(&queued, RVCRASH_MSG_RCV | RVCRASH_MSG_RCV_LARGE, 0, sizeof(queued), port), RVCRASH_MACH_RCV_TOO_LARGE);
    EXPECT_GT(queued.msgh_size, sizeof(queued));
    EXPECT_FALSE(returned) << "nobody answered yet";
    // Destroying the port with the request still queued must make the raise return an error rather
    // than wait forever.
    EXPECT_EQ(rvcrash_port_deallocate(port), RVCRASH_KERN_SUCCESS);
    raiser.join();
    EXPECT_NE(answer.load(), RVCRASH_KERN_SUCCESS);
    // The name was released by the first deallocation, so a second one fails.
    EXPECT_EQ(rvcrash_port_deallocate(port), RVCRASH_KERN_INVALID_NAME) << "the name is gone";
}
