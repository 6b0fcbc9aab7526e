/*
 * Tests of fault reporting, from the report operations down to the form body that is sent. The
 * report functions each add one entry to a ReportCapture, and the test checks its category, XML
 * and location. CSeException turns a fault code and a Context into a one-line message, plus fault,
 * register and stack blocks. It also walks a saved frame chain and maps POSIX signals to codes.
 * HttpReportChannel::formBody encodes one report as a form, and redactSecrets hides long
 * token-like runs and registered secrets before anything leaves the program.
 */
#include "faults/ErrorReporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "faults/HttpReportChannel.h"
#include "report/ReportRedaction.h"
#include "support/TestSupport.h"

namespace vocari {
namespace {

using ::testing::HasSubstr;

class TextException : public CException {
  public:
    explicit TextException(std::string text) : text_(std::move(text)) {}
    bool GetErrorMessage(char* buffer, size_t size, unsigned* help) const override {
        // The stored text is passed to copyMessage with the caller's buffer, size and help
        // pointer. That is how entries[2] below ends up holding "the message" inside its ex
        // element.
        return copyMessage(text_.data(), text_.size(), buffer, size, help);
    }

  private:
    std::string text_;
};

// Only the three fields the message forms read are set here. Registers and stack keep whatever
// Context's own initialisation gives them.
CSeException::Context contextAt(uintptr_t address, bool write, uintptr_t accessed) {
    CSeException::Context c;
    c.faultAddress = address;
    c.writeAccess = write;
    c.accessAddress = accessed;
    return c;
}

// Each of the five calls adds exactly one entry, in call order. reportMessage is the only one
// filed as "Message". reportError puts its text in the outer msg and leaves ex empty. Both
// CException and std::exception put their message inside ex.
TEST(ReportOperations, BuildTheXmlOfEachOperation) {
    test::ReportCapture capture;
    reportMessage("m", "IAXC_REGISTRATION_REPLY_TIMEOUT");
    reportError("e", "text");
    reportCException("c", TextException("the message"));
    reportCException("s", std::runtime_error("what it said"));
    // A division fault at 0x401000 with no access address, so its message has no read or write
    // clause.
    const CSeException fault(CSeException::kIntDivideByZero, contextAt(0x401000, false, 0));
    reportSeException("se", fault);

    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].category, "Message");
    EXPECT_EQ(entries[0].xml, "<xml><msg>IAXC_REGISTRATION_REPLY_TIMEOUT</msg></xml>");
    EXPECT_EQ(entries[1].category, "Exception");
    EXPECT_EQ(entries[1].xml, "<xml><msg>text</msg><ex></ex></xml>");
    EXPECT_EQ(entries[2].category, "Exception");
    EXPECT_EQ(entries[2].xml, "<xml><msg></msg><ex><msg>the message</msg></ex></xml>");
    EXPECT_EQ(entries[3].xml, "<xml><msg></msg><ex><msg>what it said</msg></ex></xml>");

    // The expected XML is rebuilt from the exception's own four blocks joined by CRLF. This checks
    // how reportSeException assembles them; the exact form of each block is checked in Blocks.
    std::string message, faultBlock, registers, stack;
    fault.formatMessage(message);
    fault.describeFault(faultBlock);
    fault.describeRegisters(registers);
    fault.describeStack(stack);
    EXPECT_EQ(entries[4].category, "Exception");
    EXPECT_EQ(entries[4].xml, "<xml><msg></msg><ex><msg>" + message + "\r\n" + faultBlock + "\r\n" +
                                  registers + "\r\n" + stack + "</msg></ex></xml>");
    EXPECT_EQ(entries[4].location, "se");
}

// The position is ".\" plus the file, then ":" and the line, then " - " and the time stamp, all as
// given.
TEST(ReportOperations, PositionText) {
    EXPECT_EQ(positionText("TKPhoneDll", 642, "Fri Jun 16 10:44:04 2006"),
              ".\\TKPhoneDll:642 - Fri Jun 16 10:44:04 2006");
    // The compiled-in stamp has the C library's form: "Www Mmm dd hh:mm:ss yyyy".
    EXPECT_THAT(
        VOCARI_POSITION("Management.cpp", 347),
        ::testing::MatchesRegex(
            R"(\.\\Management\.cpp:347 - [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4})"));
}

TEST(SeException, MessageForms) {
    struct Case {
        uint32_t code;
        CSeException::Context context;
        bool known;
        const char* message;
        const char* access;
    };
    // Addresses print as at least eight hex digits: 0x4012ab becomes 0x004012ab, while
    // 0x7f00deadbeef prints whole. The read/write clause appears only for the access-violation
    // code. The third case sets write and an access address, yet both are left out. An unknown
    // code yields "Unknown exception." and false.
    const Case cases[] = {
        {0xC0000005, contextAt(0x4012ab, false, 0), true,
         "Exception ACCESS_VIOLATION (0xc0000005) at address 0x004012ab trying to read address "
         "0x00000000.",
         "read"},
        {0xC0000005, contextAt(0x7f00deadbeef, true, 0x10), true,
         "Exception ACCESS_VIOLATION (0xc0000005) at address 0x7f00deadbeef trying to write "
         "address 0x00000010.",
         "write"},
        {0xC0000094, contextAt(0x401000, true, 0x99), true,
         "Exception INT_DIVIDE_BY_ZERO (0xc0000094) at address 0x00401000.", "NA"},
        {0xC00000FD, contextAt(0x1, false, 0), true,
         "Exception STACK_OVERFLOW (0xc00000fd) at address 0x00000001.", "NA"},
        {0xE06D7363, contextAt(0x401000, false, 0), false, "Unknown exception.", "NA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const CSeException e(c.code, c.context);
        std::string message;
        EXPECT_EQ(e.formatMessage(message), c.known);
        EXPECT_EQ(message, c.message);

        char buffer[4096];
        // 77 is a sentinel; GetErrorMessage must overwrite it with 0.
        unsigned help = 77;
        EXPECT_TRUE(e.GetErrorMessage(buffer, sizeof buffer, &help));
        EXPECT_EQ(std::string(buffer), c.message);
        EXPECT_EQ(help, 0u);

        std::string fault;
        e.describeFault(fault);
        // The Access Type line says read or write for access violations and NA for every other
        // code, matching the message forms above.
        EXPECT_THAT(fault, HasSubstr("\r\nAccess Type    : " + std::string(c.access) + "\r\n"));
    }
}

TEST(SeException, GetErrorMessageNeedsRoomForTheTerminator) {
    const CSeException e(0xC0000094, contextAt(0x401000, false, 0));
    std::string message;
    e.formatMessage(message);
    // A buffer exactly as long as the text has no room for the terminator. The call then fails and
    // leaves an empty string in buffer[0], so a caller that ignores the false result reads nothing
    // stale. One more byte is enough.
    std::vector<char> buffer(message.size(), 'x');  // exactly as long as the text
    EXPECT_FALSE(e.GetErrorMessage(buffer.data(), buffer.size()));
    EXPECT_EQ(buffer[0], '\0');
    buffer.resize(message.size() + 1);
    EXPECT_TRUE(e.GetErrorMessage(buffer.data(), buffer.size()));
    EXPECT_EQ(std::string(buffer.data()), message);
}

TEST(SeException, Blocks) {
    CSeException::Context c = contextAt(0x401000, true, 0x20);
    c.registers.rax = 0x1122334455667788;
    c.registers.cs = 0x33;
    c.registers.rip = 0x401000;
    c.registers.eflags = 0x10246;
    c.registers.gs = 0xab;
    for (size_t i = 0; i < 5; ++i) c.stack[i] = 0x1000 + i;
    // The first four entries are 0x1000 to 0x1003, and they fill the first stack line.
    c.stack[4] = 0x7ffd12345678;  // "%.8x" is at least eight digits, more when needed
    const CSeException e(CSeException::kAccessViolation, c);

    std::string fault, registers, stack;
    e.describeFault(fault);
    e.describeRegisters(registers);
    e.describeStack(stack);
    // Fault fields print as bare hex with no 0x, eight digits each: the code, the address 0x401000
    // and the access address 0x20.
    EXPECT_EQ(fault,
              "Exception      : c0000005\r\nAddress        : 00401000\r\n"
              "Access Type    : write\r\nAccess Address : 00000020\r\n");
    // Register widths follow the register: 16 digits for RAX and RIP, 4 for CS and GS, 8 for
    // EFLGS. Each continuation line starts with a colon padded to the label column.
    EXPECT_THAT(registers, ::testing::StartsWith("Registers      : RAX=1122334455667788 CS=0033 "
                                                 "RIP=0000000000401000 EFLGS=00010246\r\n"
                                                 "               : RBX="));
    EXPECT_THAT(registers, ::testing::EndsWith(" GS=00ab\r\n"));

    const std::string zero = "00000000";
    EXPECT_THAT(stack,
                ::testing::StartsWith("Stack Trace    : 00001000 00001001 00001002 00001003\r\n"
                                      "               : 7ffd12345678 " +
                                      zero + " "));
    size_t lines = 0, zeros = 0;
    // Counts CRLF-ended lines of the stack block.
    for (size_t at = stack.find("\r\n"); at != std::string::npos; at = stack.find("\r\n", at + 1)) {
        ++lines;
    }
    // Each search resumes eight characters on, so a run of zero words is counted once per word.
    for (size_t at = stack.find(zero); at != std::string::npos; at = stack.find(zero, at + 8)) {
        ++zeros;
    }
    // Eight lines of four words hold 32 stack entries. Five are set, which leaves 27 that print as
    // 00000000.
    EXPECT_EQ(lines, 8u);
    EXPECT_EQ(zeros, 27u);
}

TEST(SeException, FrameChainIsReadSafely) {
    // Six frames: each holds the next frame's address and a return address; the sixth
    // has a saved frame pointer of 0, which ends the chain after five entries.
    uintptr_t frames[6][2] = {};
    for (int i = 0; i < 6; ++i) {
        frames[i][0] = i < 5 ? reinterpret_cast<uintptr_t>(frames[i + 1]) : 0;
        frames[i][1] = 0xA0 + static_cast<uintptr_t>(i);
    }
    const auto stack = CSeException::walkFrameChain(reinterpret_cast<uintptr_t>(frames[0]));
    // stack.size() is whatever fixed length walkFrameChain returns. Slots 0 to 4 hold the return
    // addresses 0xA0 to 0xA4, and every later slot must be zero.
    for (size_t i = 0; i < stack.size(); ++i) {
        EXPECT_EQ(stack[i], i < 5 ? 0xA0 + i : 0u) << i;
    }

    // A chain into memory that is not mapped stops there instead of faulting.
    uintptr_t broken[2] = {0x10, 0xB0};
    // The first frame's return address 0xB0 is read. Its next-frame pointer 0x10 is unmapped, so
    // the walk ends there and the remaining slots stay 0. A start of 0 yields no entries at all.
    const auto cut = CSeException::walkFrameChain(reinterpret_cast<uintptr_t>(broken));
    EXPECT_EQ(cut[0], 0xB0u);
    EXPECT_EQ(cut[1], 0u);
    EXPECT_EQ(CSeException::walkFrameChain(0)[0], 0u);
}

TEST(SeException, CodesForSignals) {
    struct Case {
        int signal, code;
        bool overflow;
        uint32_t expected;
    };
    // The signal together with its si_code picks the code. The overflow flag turns SEGV_ACCERR
    // into the stack-overflow code rather than the access-violation code. A signal with no
    // mapping, such as SIGTERM, gives 0.
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, false, 0xC0000005},
        {SIGSEGV, SEGV_ACCERR, true, 0xC00000FD},
        {SIGFPE, FPE_INTDIV, false, 0xC0000094},
        {SIGFPE, FPE_INTOVF, false, 0xC0000095},
        {SIGFPE, FPE_FLTDIV, false, 0xC000008E},
        {SIGFPE, FPE_FLTINV, false, 0xC0000090},
        {SIGILL, ILL_ILLOPN, false, 0xC000001D},
        {SIGILL, ILL_PRVOPC, false, 0xC0000096},
        {SIGBUS, BUS_ADRALN, false, 0x80000002},
        {SIGBUS, BUS_ADRERR, false, 0xC0000006},
        {SIGTERM, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(CSeException::codeForSignal(c.signal, c.code, c.overflow), c.expected);
    }
}

TEST(ReportForm, FieldsInOrderInCodePage1250) {
    const std::string body =
        HttpReportChannel::formBody(".\\TKPhoneDll:160 - Fri Jun 16 10:44:04 2006", "Message",
                                    "<xml><msg>Błąd łączenia: Zażółć</msg></xml>", 12345);
    // The fields come in a fixed order: location, version, category, message, tkid. The backslash
    // becomes %5C, spaces become "+", and angle brackets become %3C and %3E, while ":" and "/" are
    // kept. Each Polish letter is sent as its single code page 1250 byte, so "ł" becomes %B3.
    EXPECT_EQ(body,
              "location=.%5CTKPhoneDll:160+-+Fri+Jun+16+10:44:04+2006"
              "&version=1.0.0.14&category=Message"
              "&message=%3Cxml%3E%3Cmsg%3EB%B3%B9d+%B3%B9czenia:+Za%BF%F3%B3%E6%3C/msg%3E%3C/xml%3E"
              "&tkid=12345");
}

TEST(Redaction, HidesTokenMaterialAndRegisteredSecrets) {
    const std::string token(140, 'A');
    const std::string hexTicket =
        "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // A registered secret is replaced wherever it appears, shown by the third case.
    addReportSecret("d47674ac2c7e54972b55dccb0338e717");
    struct Case {
        std::string in, out;
    };
    // Long token-like runs keep their first four characters and count the rest. Inside the quotes,
    // 140 A's plus "1==" make 143 characters, which become AAAA[+139]. The 64-character hex ticket
    // becomes 0123[+60]. Long words without digits, addresses and register dumps are left
    // untouched.
    const Case cases[] = {
        {"Error: Step#1 req='" + token + "1==' res='x'", "Error: Step#1 req='AAAA[+139]' res='x'"},
        {"ticket " + hexTicket + ";12.50", "ticket 0123[+60];12.50"},
        {"secret=d47674ac2c7e54972b55dccb0338e717.", "secret=[secret]."},
        // Words, addresses and register dumps stay readable.
        {"NONCONTINUABLE_EXCEPTION at 0x00000000004011ab RAX=1122334455667788",
         "NONCONTINUABLE_EXCEPTION at 0x00000000004011ab RAX=1122334455667788"},
        {"[ https://konto.vocari.example:443/tkphone.php ] connect failed...",
         "[ https://konto.vocari.example:443/tkphone.php ] connect failed..."},
        {"averyveryverylongwordwithoutanydigits", "averyveryverylongwordwithoutanydigits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(redactSecrets(c.in), c.out);
    }
}

}  // namespace
}  // namespace vocari
