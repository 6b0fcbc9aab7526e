/*
 * Turns a processor fault taken from a signal into the texts of a report, with the helpers that
 * gather its data. codeForSignal maps a signal and its si_code to a code of the name table, and
 * walkFrameChain collects return addresses without faulting on a broken chain. The writer
 * templates lay out the message, the fault, the registers and the stack. Each writer fills either
 * a FaultText, the fixed buffer behind the noexcept overloads used in signal handlers, or a
 * std::string through StringOut, so both outputs get the same text.
 */
#include "faults/SeException.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vocari {
namespace {

struct Name {
    uint32_t code;
    const char* name;
};

// nameOf searches this table in order, and a code absent from it formats as "Unknown exception.".
constexpr Name kNames[] = {
    {0x80000001, "GUARD_PAGE"},
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0xC0000005, "ACCESS_VIOLATION"},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC0000008, "INVALID_HANDLE"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
};

// Addresses are written with at least 8 digits, as on 32-bit systems, and with all the
// digits a 64-bit address needs.
constexpr int kAddressDigits = 8;

// Reads memory that may not be mapped, without faulting: the kernel does the access.
bool readMemory(uintptr_t address, void* out, size_t size) noexcept {
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    // Reads from this same process through the kernel, so an unmapped address returns an error
    // instead of raising a signal.
    const ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(size)) return true;
    // A short read, or any error other than ENOSYS and EPERM, counts as unreadable; only those two
    // errors fall through to the pipe.
    if (n >= 0 || (errno != ENOSYS && errno != EPERM)) return false;
    // Where the system call is not allowed, a write from the address into a pipe
    // tells the same: it fails with EFAULT instead of faulting.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    const bool ok = ::write(fds[1], reinterpret_cast<const void*>(address), size) ==
                        static_cast<ssize_t>(size) &&
                    ::read(fds[0], out, size) == static_cast<ssize_t>(size);
    ::close(fds[0]);
    ::close(fds[1]);
    return ok;
}

template <typename Out>
bool writeMessage(const CSeException& e, Out& out) {
    const char* name = CSeException::nameOf(e.code());
    if (!name) {
        out.append("Unknown exception.");
        // For a code nameOf does not know, this text goes out with no addresses and the result is
        // false.
        return false;
    }
    const CSeException::Context& c = e.context();
    out.append("Exception ");
    // Example: an access violation at 0x401000 reading address 0x10 ends with "at address
    // 0x00401000 trying to read address 0x00000010.".
    out.append(name);
    out.append(" (0x");
    out.appendHex(e.code(), 8);
    out.append(") at address 0x");
    out.appendHex(c.faultAddress, kAddressDigits);
    if (e.code() == CSeException::kAccessViolation) {
        out.append(" trying to ");
        out.append(c.writeAccess ? "write" : "read");
        out.append(" address 0x");
        out.appendHex(c.accessAddress, kAddressDigits);
    }
    out.append(".");
    return true;
}

template <typename Out>
void writeFault(const CSeException& e, Out& out) {
    const bool access = e.code() == CSeException::kAccessViolation;
    out.append("Exception      : ");
    out.appendHex(e.code(), 8);
    out.append("\r\nAddress        : ");
    out.appendHex(e.context().faultAddress, kAddressDigits);
    out.append("\r\nAccess Type    : ");
    // Faults other than access violations print "NA" and an access address of 0, so the block
    // always has the same four lines.
    out.append(access ? (e.context().writeAccess ? "write" : "read") : "NA");
    out.append("\r\nAccess Address : ");
    out.appendHex(access ? e.context().accessAddress : 0, kAddressDigits);
    out.append("\r\n");
}

template <typename Out>
void writeRegisters(const CSeException& e, Out& out) {
    const CSeException::Registers& r = e.context().registers;
    auto wide = [&](const char* label, uint64_t value) {
        out.append(label);
        out.appendHex(value, 16);
    };
    auto segment = [&](const char* label, uint16_t value) {
        out.append(label);
        out.appendHex(value, 4);
    };
    // Four lines of four entries each: general registers are padded to 16 hex digits, segment
    // registers to 4 and EFLGS to 8.
    wide("Registers      : RAX=", r.rax);
    segment(" CS=", r.cs);
    wide(" RIP=", r.rip);
    out.append(" EFLGS=");
    out.appendHex(r.eflags, 8);
    wide("\r\n               : RBX=", r.rbx);
    segment(" SS=", r.ss);
    wide(" RSP=", r.rsp);
    wide(" RBP=", r.rbp);
    wide("\r\n               : RCX=", r.rcx);
    segment(" DS=", r.ds);
    wide(" RSI=", r.rsi);
    segment(" FS=", r.fs);
    wide("\r\n               : RDX=", r.rdx);
    segment(" ES=", r.es);
    wide(" RDI=", r.rdi);
    segment(" GS=", r.gs);
    out.append("\r\n");
}

template <typename Out>
void writeStack(const CSeException& e, Out& out) {
    const auto& stack = e.context().stack;
    // Eight lines of four cover all 32 kStackDepth entries, and entries after the end of the chain
    // print as zeros.
    for (size_t line = 0; line < 8; ++line) {
        out.append(line == 0 ? "Stack Trace    : " : "               : ");
        for (size_t i = 0; i < 4; ++i) {
            if (i > 0) out.append(" ");
            out.appendHex(stack[line * 4 + i], kAddressDigits);
        }
        out.append("\r\n");
    }
}

// Lets the templates above fill a std::string as well as a FaultText.
struct StringOut {
    std::string& text;
    void append(std::string_view part) { text.append(part); }
    // Goes through FaultText so that both outputs format numbers the same way.
    void appendHex(uint64_t value, int minDigits) {
        FaultText digits;
        digits.appendHex(value, minDigits);
        text.append(digits.view());
    }
};

}  // namespace

CSeException::CSeException(uint32_t code, const Context& context) noexcept
    : code_(code), context_(context) {}

const char* CSeException::nameOf(uint32_t code) noexcept {
    for (const Name& entry : kNames) {
        if (entry.code == code) return entry.name;
    }
    return nullptr;
}

uint32_t CSeException::codeForSignal(int signal, int signalCode, bool stackOverflow) noexcept {
    switch (signal) {
        case SIGSEGV:
            return stackOverflow ? kStackOverflow : kAccessViolation;
        case SIGBUS:
            // The codes returned are those of kNames: SIGBUS with BUS_ADRALN gives
            // DATATYPE_MISALIGNMENT, and any other SIGBUS gives IN_PAGE_ERROR. For SIGILL, a
            // privileged opcode or register gives PRIV_INSTRUCTION and anything else
            // ILLEGAL_INSTRUCTION.
            return signalCode == BUS_ADRALN ? 0x80000002 : 0xC0000006;
        case SIGILL:
            return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
        case SIGFPE:
            switch (signalCode) {
                case FPE_INTDIV:
                    return kIntDivideByZero;
                case FPE_INTOVF:
                    return 0xC0000095;
                case FPE_FLTDIV:
                    return 0xC000008E;
                case FPE_FLTOVF:
                    return 0xC0000091;
                case FPE_FLTUND:
                    return 0xC0000093;
                case FPE_FLTRES:
                    return 0xC000008F;
                case FPE_FLTSUB:
                    return 0xC000008C;
                default:
                    // An si_code not listed above gives FLT_INVALID_OPERATION.
                    return 0xC0000090;
            }
        default:
            // 0 is not in kNames, so an exception built with it formats as unknown.
            return 0;
    }
}

std::array<uintptr_t, CSeException::kStackDepth> CSeException::walkFrameChain(
    uintptr_t framePointer) noexcept {
    std::array<uintptr_t, kStackDepth> stack{};
    for (size_t i = 0; i < kStackDepth; ++i) {
        uintptr_t frame[2];  // the saved frame pointer, then the return address
        // Each frame is read as two words at the frame pointer. The walk stops at a null pointer,
        // at an unreadable frame, or at a frame whose saved pointer is 0, and that frame's return
        // address is not recorded.
        if (framePointer == 0 || !readMemory(framePointer, frame, sizeof frame) || frame[0] == 0) {
            break;
        }
        stack[i] = frame[1];
        framePointer = frame[0];
    }
    return stack;
}

bool CSeException::GetErrorMessage(char* buffer, size_t size, unsigned* helpContext) const {
    FaultText message;
    formatMessage(message);
    // The result comes from copyMessage, given the caller's buffer and size.
    return copyMessage(message.view().data(), message.view().size(), buffer, size, helpContext);
}

bool CSeException::formatMessage(std::string& out) const {
    // The string overloads clear out first, while the FaultText overloads append, which
    // describeAll relies on to build one text.
    out.clear();
    StringOut to{out};
    return writeMessage(*this, to);
}

void CSeException::describeFault(std::string& out) const {
    out.clear();
    StringOut to{out};
    writeFault(*this, to);
}

void CSeException::describeRegisters(std::string& out) const {
    out.clear();
    StringOut to{out};
    writeRegisters(*this, to);
}

void CSeException::describeStack(std::string& out) const {
    out.clear();
    StringOut to{out};
    writeStack(*this, to);
}

bool CSeException::formatMessage(FaultText& out) const noexcept { return writeMessage(*this, out); }
void CSeException::describeFault(FaultText& out) const noexcept { writeFault(*this, out); }
void CSeException::describeRegisters(FaultText& out) const noexcept { writeRegisters(*this, out); }
void CSeException::describeStack(FaultText& out) const noexcept { writeStack(*this, out); }

void CSeException::describeAll(FaultText& out) const noexcept {
    out.append("<msg>");
    // The later parts follow even after "Unknown exception.", so the report still holds the fault,
    // registers and stack.
    formatMessage(out);
    out.append("\r\n");
    describeFault(out);
    out.append("\r\n");
    describeRegisters(out);
    out.append("\r\n");
    describeStack(out);
    out.append("</msg>");
}

}  // namespace vocari
