#include "faults/FaultTranslator.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>

#include "faults/ErrorReporter.h"
#include "faults/PendingReports.h"
#include "faults/SeException.h"
#include "report/Report.h"
#include "vocari/BuildConfig.h"

namespace vocari {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// The alternate stack must hold the handler and the unwinder's first steps.
constexpr size_t kAltStackSize = 256 * 1024;
// A fault this close to the stack pointer is the stack running out.
constexpr uintptr_t kStackOverflowReach = 64 * 1024;

std::atomic<bool> g_installed{false};  // any thread
pid_t g_mainThread = 0;                // written once by install(), before other threads
// How many Scopes are open; main thread only (the handler reads it on that thread).
volatile sig_atomic_t g_scopeDepth = 0;
struct sigaction g_previous[std::size(kSignals)];  // written once by install()
// Read by the handler; written once by install() before it is armed.
char g_pendingDirectory[4096];
char g_handlerLocation[256];
std::terminate_handler g_previousTerminate = nullptr;
std::atomic<void (*)()> g_beforeExit{nullptr};  // any thread

pid_t currentThread() noexcept { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void copyText(char* to, size_t size, const std::string& text) {
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// Writes one pending report file; async-signal-safe. The text goes to a temporary name
// first, so the next start never sends half a report.
void writePendingFile(std::string_view location, std::string_view content) noexcept {
    if (g_pendingDirectory[0] == '\0') return;
    static std::atomic<unsigned> counter{0};
    FaultText name;
    name.append(g_pendingDirectory);
    name.append("/fault-");
    name.appendDecimal(static_cast<uint64_t>(::getpid()));
    name.append("-");
    name.appendDecimal(static_cast<uint64_t>(currentThread()));
    name.append("-");
    name.appendDecimal(counter.fetch_add(1));
    char temporary[4200];
    char final[4200];
    const std::string_view base = name.view();
    if (base.size() + 16 > sizeof temporary) return;
    std::memcpy(temporary, base.data(), base.size());
    std::memcpy(temporary + base.size(), ".tmp", 5);
    std::memcpy(final, base.data(), base.size());
    std::memcpy(final + base.size(), kPendingReportSuffix, std::strlen(kPendingReportSuffix) + 1);

    const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    auto writeAll = [fd](std::string_view part) {
        while (!part.empty()) {
            const ssize_t n = ::write(fd, part.data(), part.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            part.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    };
    // Who and when, as the next start must send it (see PendingReports.h).
    FaultText origin;
    origin.append("\ntkid=");
    const int user = reportUserNumber();
    if (user < 0) origin.append("-");
    origin.appendDecimal(static_cast<uint64_t>(user < 0 ? -static_cast<int64_t>(user) : user));
    origin.append("\nversion=");
    origin.append(build::kVersion);
    origin.append("\ntime=");
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    origin.appendDecimal(static_cast<uint64_t>(now.tv_sec));
    origin.append("\n");
    const bool written = writeAll(location) && writeAll("\nException") && writeAll(origin.view()) &&
                         writeAll(content) && ::fsync(fd) == 0;
    ::close(fd);
    if (written) {
        ::rename(temporary, final);
    } else {
        ::unlink(temporary);
    }
}

// "<xml><msg>thread 1234 'name'</msg><ex>" ... "</ex></xml>": which thread it was helps
// more than anything else in a report that ended the program.
void beginXml(FaultText& xml) noexcept {
    char threadName[17] = {};
    ::prctl(PR_GET_NAME, threadName, 0, 0, 0);
    xml.append("<xml><msg>thread ");
    xml.appendDecimal(static_cast<uint64_t>(currentThread()));
    xml.append(" '");
    xml.append(threadName);
    xml.append("'</msg><ex>");
}

void restorePreviousAndRaise(int signal) noexcept {
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (kSignals[i] == signal) ::sigaction(signal, &g_previous[i], nullptr);
    }
    // Pending until the handler returns; a fault instruction also faults again.
    ::raise(signal);
}

CSeException::Context contextOf(const siginfo_t* info, const ucontext_t* uc) noexcept {
    CSeException::Context c;
    c.accessAddress = reinterpret_cast<uintptr_t>(info->si_addr);
#if defined(__x86_64__)
    const greg_t* g = uc->uc_mcontext.gregs;
    CSeException::Registers& r = c.registers;
    r.rax = static_cast<uint64_t>(g[REG_RAX]);
    r.rbx = static_cast<uint64_t>(g[REG_RBX]);
    r.rcx = static_cast<uint64_t>(g[REG_RCX]);
    r.rdx = static_cast<uint64_t>(g[REG_RDX]);
    r.rsi = static_cast<uint64_t>(g[REG_RSI]);
    r.rdi = static_cast<uint64_t>(g[REG_RDI]);
    r.rbp = static_cast<uint64_t>(g[REG_RBP]);
    r.rsp = static_cast<uint64_t>(g[REG_RSP]);
    r.rip = static_cast<uint64_t>(g[REG_RIP]);
    r.eflags = static_cast<uint64_t>(g[REG_EFL]);
    // cs, gs, fs and ss share one slot, 16 bits each.
    const auto segments = static_cast<uint64_t>(g[REG_CSGSFS]);
    r.cs = static_cast<uint16_t>(segments);
    r.gs = static_cast<uint16_t>(segments >> 16);
    r.fs = static_cast<uint16_t>(segments >> 32);
    r.ss = static_cast<uint16_t>(segments >> 48);
    // ds and es are not saved in the signal frame; they do not change in 64-bit mode.
    uint16_t ds = 0;
    uint16_t es = 0;
    asm volatile("mov %%ds, %0" : "=r"(ds));
    asm volatile("mov %%es, %0" : "=r"(es));
    r.ds = ds;
    r.es = es;
    c.faultAddress = r.rip;
    // Bit 1 of the page-fault error code says the access was a write.
    c.writeAccess = (g[REG_ERR] & 2) != 0;
    c.stack = CSeException::walkFrameChain(r.rbp);
#elif defined(__aarch64__)
    c.faultAddress = uc->uc_mcontext.pc;
    c.registers.rip = uc->uc_mcontext.pc;
    c.registers.rsp = uc->uc_mcontext.sp;
    c.registers.rbp = uc->uc_mcontext.regs[29];
    c.stack = CSeException::walkFrameChain(uc->uc_mcontext.regs[29]);
#else
    (void)uc;
#endif
    return c;
}

// An alternate signal stack owned by the thread that made it.
class AltStack {
  public:
    AltStack() {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
        memory_ = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory_ == MAP_FAILED) {
            memory_ = nullptr;
            return;
        }
        stack_t stack{};
        stack.ss_sp = memory_;
        stack.ss_size = kAltStackSize;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(memory_, kAltStackSize);
            memory_ = nullptr;
        }
    }
    ~AltStack() {
        if (!memory_) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory_, kAltStackSize);
    }
    AltStack(const AltStack&) = delete;
    AltStack& operator=(const AltStack&) = delete;

  private:
    void* memory_ = nullptr;
};

void onFault(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const auto* uc = static_cast<const ucontext_t*>(context);
    CSeException::Context c = contextOf(info, uc);
    const uintptr_t sp = static_cast<uintptr_t>(c.registers.rsp);
    const bool overflow = signal == SIGSEGV && sp != 0 &&
                          c.accessAddress + kStackOverflowReach > sp &&
                          c.accessAddress < sp + kStackOverflowReach;
    const uint32_t code = CSeException::codeForSignal(signal, info->si_code, overflow);

    // Only a fault the processor raised can be thrown; a signal sent with kill() has no
    // faulting instruction to throw from.
    const bool fromProcessor = info->si_code > 0;
    if (fromProcessor && g_scopeDepth > 0 && currentThread() == g_mainThread) {
        sigset_t self;
        sigemptyset(&self);
        sigaddset(&self, signal);
        // The handler never returns, so the kernel will not unblock the signal for us.
        ::pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
        errno = savedErrno;
        throw CSeException(code, c);
    }

    const CSeException fault(code, c);
    FaultText xml;
    beginXml(xml);
    fault.describeAll(xml);
    xml.append("</ex></xml>");
    writePendingFile(g_handlerLocation, xml.view());
    restorePreviousAndRaise(signal);
    errno = savedErrno;
}

void onTerminate() {
    static std::atomic<bool> once{false};
    if (!once.exchange(true)) {
        try {
            FaultText xml;
            beginXml(xml);
            if (std::exception_ptr current = std::current_exception()) {
                try {
                    std::rethrow_exception(current);
                } catch (const CSeException& e) {
                    e.describeAll(xml);
                } catch (const std::exception& e) {
                    xml.append("<msg>");
                    xml.append(e.what());
                    xml.append("</msg>");
                } catch (...) {
                    xml.append("<msg>Unknown exception.</msg>");
                }
            } else {
                xml.append("<msg>terminate</msg>");
            }
            xml.append("</ex></xml>");
            writePendingFile(VOCARI_POSITION("FaultTranslator.cpp", __LINE__), xml.view());
        } catch (...) {
        }
        if (void (*hook)() = g_beforeExit.load()) hook();
    }
    if (g_previousTerminate) g_previousTerminate();
    std::abort();
}

}  // namespace

void FaultTranslator::install(const std::string& pendingDirectory) {
    static std::mutex installMutex;  // guards the one-time set-up below
    std::lock_guard lock(installMutex);
    if (g_installed.load()) return;

    std::error_code ignored;
    std::filesystem::create_directories(pendingDirectory, ignored);
    ::chmod(pendingDirectory.c_str(), 0700);
    copyText(g_pendingDirectory, sizeof g_pendingDirectory, pendingDirectory);
    copyText(g_handlerLocation, sizeof g_handlerLocation,
             VOCARI_POSITION("FaultTranslator.cpp", __LINE__));
    g_mainThread = currentThread();

    // The main thread's alternate stack lives as long as the process.
    static AltStack* mainStack = new AltStack();
    (void)mainStack;

    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
    g_previousTerminate = std::set_terminate(onTerminate);
    g_installed = true;
}

bool FaultTranslator::installed() { return g_installed.load(); }

void FaultTranslator::prepareThread() { thread_local AltStack stack; }

void FaultTranslator::setBeforeExit(void (*hook)()) { g_beforeExit = hook; }

FaultTranslator::Scope::Scope() noexcept
    : counted_(g_installed.load() && currentThread() == g_mainThread) {
    if (counted_) g_scopeDepth = g_scopeDepth + 1;
}

FaultTranslator::Scope::~Scope() {
    if (counted_) g_scopeDepth = g_scopeDepth - 1;
}

}  // namespace vocari
