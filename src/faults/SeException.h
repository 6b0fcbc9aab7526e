#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "faults/CException.h"
#include "faults/FaultText.h"

namespace vocari {

// A processor fault (invalid access, division by zero, illegal instruction, stack
// overflow) turned into an exception on the thread that faulted. It carries a copy of
// what the signal told about the fault, so it stays valid after the signal frame is gone.
// Plain data only: it is built inside the signal handler.
class CSeException : public CException {
  public:
    static constexpr uint32_t kAccessViolation = 0xC0000005;
    static constexpr uint32_t kIntDivideByZero = 0xC0000094;
    static constexpr uint32_t kStackOverflow = 0xC00000FD;
    static constexpr size_t kStackDepth = 32;

    // The processor state at the fault (x86-64 names; zero where a platform has none).
    struct Registers {
        uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0;
        uint64_t rbp = 0, rsp = 0, rip = 0, eflags = 0;
        uint16_t cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0;
    };

    struct Context {
        uintptr_t faultAddress = 0;   // the instruction that faulted
        bool writeAccess = false;     // access violations: a write rather than a read
        uintptr_t accessAddress = 0;  // access violations: the address touched
        Registers registers;
        std::array<uintptr_t, kStackDepth> stack{};  // return addresses, 0 after the chain
    };

    CSeException(uint32_t code, const Context& context) noexcept;

    uint32_t code() const noexcept { return code_; }
    const Context& context() const noexcept { return context_; }

    bool GetErrorMessage(char* buffer, size_t size, unsigned* helpContext = nullptr) const override;

    // The one-line message; false (and "Unknown exception.") for a code outside the table.
    bool formatMessage(std::string& out) const;
    void describeFault(std::string& out) const;
    void describeRegisters(std::string& out) const;
    void describeStack(std::string& out) const;

    // The same texts into a fixed buffer, for use inside a signal handler.
    bool formatMessage(FaultText& out) const noexcept;
    void describeFault(FaultText& out) const noexcept;
    void describeRegisters(FaultText& out) const noexcept;
    void describeStack(FaultText& out) const noexcept;
    // "<msg>" message CR LF fault CR LF registers CR LF stack "</msg>": the exception
    // element's content in a report.
    void describeAll(FaultText& out) const noexcept;

    // The name of a code of the table, or null.
    static const char* nameOf(uint32_t code) noexcept;
    // The code for a fault signal and its si_code; 0 for signals that are no fault.
    static uint32_t codeForSignal(int signal, int signalCode, bool stackOverflow) noexcept;
    // Return addresses from the frame-pointer chain that begins at `framePointer`, read
    // without trusting the chain: an unreadable frame or a saved frame pointer of 0 ends
    // it, and the rest stays 0.
    static std::array<uintptr_t, kStackDepth> walkFrameChain(uintptr_t framePointer) noexcept;

  private:
    uint32_t code_;
    Context context_;
};

}  // namespace vocari
