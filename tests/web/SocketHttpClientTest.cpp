/*
 * Tests the socket HTTP client at three levels: the status-line and Content-Length parsers,
 * readResponse fed by a scripted ByteSource, and whole httpRequest calls against ScriptedPeer
 * servers on loopback. The readResponse cases cover a header phase capped at 4096 bytes, a body
 * phase bounded by Content-Length, and reading to the close when no length is given. The
 * end-to-end tests use quick() options so failures end fast. They also install and clear the
 * process-wide proxy-auth notice around each request.
 */
#include "web/SocketHttpClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/ScriptedPeer.h"

namespace vocari {
namespace {

using test::ScriptedPeer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The accepted form is "HTTP/", digits, ".", digits, one space, exactly three digits, one space,
// an optional reason, then CRLF; every other row breaks one part of that.
TEST(ParseStatusLine, AcceptsOnlyWellFormedLines) {
    struct Case {
        const char* text;
        bool ok;
        int code;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", true, 200},
        {"HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\nbody", true, 404},
        {"HTTP/1.0 407 \r\n\r\n", true, 407},    // empty reason after the space
        {"HTTP/1.0 200\r\n\r\n", false, 0},      // no reason phrase
        {"HTTP/1.0 200", false, 0},              // ends after the code
        {"HTTP/1.0  200 OK\r\n\r\n", false, 0},  // two spaces
        {"HTTP/1.0 20 OK\r\n\r\n", false, 0},    // two digits
        {"HTTP/1.0 2000 OK\r\n\r\n", false, 0},  // four digits
        {"HTTP/1.0 200 OK\n\n", false, 0},       // bare LF
        {"HTTP/1.0 200 OK", false, 0},           // line never ends
        {"http/1.0 200 OK\r\n\r\n", false, 0},   // lower-case protocol
        {"HTTP/1 200 OK\r\n\r\n", false, 0},     // no minor version
        {"HTTP/-1.0 200 OK\r\n\r\n", false, 0},  // sign before the version
        {"HTTP/1.0 2x0 OK\r\n\r\n", false, 0},   // letter in the code
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const HttpStatus status = parseStatusLine(c.text);
        EXPECT_EQ(status.ok, c.ok);
        // The code is checked only for accepted lines, since a rejected parse leaves it
        // unspecified here.
        if (c.ok) {
            EXPECT_EQ(status.code, c.code);
        }
    }
}

TEST(ParseStatusLine, FindsHeadersAndBody) {
    // "HTTP/1.1 200 OK\r\n" is 17 bytes, so headersBegin must be 17; bodyBegin must be 25, past
    // "A: b\r\n" and the blank "\r\n".
    const std::string text = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody";
    const HttpStatus status = parseStatusLine(text);
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.major, 1u);
    EXPECT_EQ(status.minor, 1u);
    EXPECT_EQ(text.substr(status.headersBegin, 4), "A: b");
    ASSERT_TRUE(status.bodyBegin.has_value());
    EXPECT_EQ(text.substr(*status.bodyBegin), "body");

    // Without the blank line that ends the headers there is no body offset, even though header
    // bytes are present.
    EXPECT_FALSE(parseStatusLine("HTTP/1.0 200 OK\r\nA: b\r\n").bodyBegin.has_value());
}

// The values parse like scanf's %i: a leading 0 means octal ("010" is 8), "0x" means hex, and
// leading blanks and "+" are allowed. A sign of "-", a non-number or an empty value gives no
// length.
TEST(ContentLength, ReadsLikePercentI) {
    struct Case {
        const char* headers;
        std::optional<long long> length;
    };
    const Case cases[] = {
        {"Content-Length: 5\r\n\r\n", 5},
        {"Content-Length: 010\r\n\r\n", 8},
        {"Content-Length: 0x10\r\n\r\n", 16},
        {"Content-Length:\t 12\r\n\r\n", 12},
        {"Content-Length: +7\r\n\r\n", 7},
        {"Content-Length: -3\r\n\r\n", std::nullopt},
        {"Content-Length: many\r\n\r\n", std::nullopt},
        {"Content-Length: \r\n\r\n", std::nullopt},
        {"content-length: 5\r\n\r\n", std::nullopt},  // the name is matched exactly
        {"Content-Length", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        EXPECT_EQ(contentLengthOf(c.headers), c.length);
    }
}

// Hands out prepared chunks; then the peer closes (or the time runs out).
class ChunkSource : public SocketHttpClient::ByteSource {
  public:
    ChunkSource(std::vector<std::string> chunks, long atEnd)
        : chunks_(std::move(chunks)), atEnd_(atEnd) {}
    // Each call copies at most size bytes from the current chunk and keeps the rest for the next
    // call, so one chunk may need several receives. Once every chunk is used up, each call returns
    // atEnd_.
    long receive(char* buffer, size_t size) override {
        if (next_ == chunks_.size()) return atEnd_;
        std::string& chunk = chunks_[next_];
        const size_t n = std::min(size, chunk.size());
        std::copy_n(chunk.data(), n, buffer);
        chunk.erase(0, n);
        if (chunk.empty()) ++next_;
        return static_cast<long>(n);
    }

  private:
    std::vector<std::string> chunks_;
    size_t next_ = 0;
    // 0 stands for the peer closing, kTimedOut for an expired wait, and -1 for a receive error.
    long atEnd_;
};

TEST(ReadResponse, HeaderAndBodyPhases) {
    const std::string head5 = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n";
    const std::string bigBody(10000, 'b');
    const std::string noLength = "HTTP/1.0 200 OK\r\nServer: t\r\n\r\n";
    const std::string octal = "HTTP/1.0 200 OK\r\nContent-Length: 010\r\n\r\n";
    const std::string hex = "HTTP/1.0 200 OK\r\nContent-Length: 0x10\r\n\r\n";
    constexpr long kTimedOut = SocketHttpClient::ByteSource::kTimedOut;
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        long atEnd;                         // what the source says after the chunks
        std::optional<std::string> result;  // empty: the read fails
    };
    // head5 is 38 bytes, so substr(0, 37) ends on the blank line's "\r" and the next chunk starts
    // with "\n". In the octal row the length 010 is 8, so "12345678" is the whole body and "9" is
    // never kept.
    const Case cases[] = {
        {"extra bytes in the same read are dropped", {head5 + "helloEXTRA"}, 0, head5 + "hello"},
        {"empty line split over reads", {head5.substr(0, 37), "\nhel", "lo"}, 0, head5 + "hello"},
        {"octal length", {octal, "12345678", "9"}, 0, octal + "12345678"},
        {"hex length", {hex + std::string(16, 'x')}, 0, hex + std::string(16, 'x')},
        {"body shorter than its length", {head5 + "hel"}, 0, std::nullopt},
        {"unreadable length", {"HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\nabc"}, 0, std::nullopt},
        {"length named only in the body is no length",
         {noLength + "Content-Length: 1"},
         0,
         noLength + "Content-Length: 1"},
        {"no length: read to the close, past 4096", {noLength, bigBody}, 0, noLength + bigBody},
        {"no length: time-out before the close", {noLength, "abc"}, kTimedOut, std::nullopt},
        {"closed before the headers end: what came is kept",
         {"HTTP/1.0 200 OK\r\nA"},
         0,
         "HTTP/1.0 200 OK\r\nA"},
        {"headers over 4096 bytes without an end",
         {"HTTP/1.0 200 OK\r\n" + std::string(5000, 'h')},
         0,
         std::nullopt},
        {"receive error", {"HTTP/1.0 200"}, -1, std::nullopt},
        {"huge length is refused",
         {"HTTP/1.0 200 OK\r\nContent-Length: 0x7fffffffff\r\n\r\n"},
         0,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh source per case, since ChunkSource consumes its chunks as it goes.
        ChunkSource source(c.chunks, c.atEnd);
        std::string out;
        // readResponse returns the size of out on success; on failure it returns a negative value
        // and leaves out empty, as the else branch checks.
        const long result = SocketHttpClient::readResponse(source, out);
        if (c.result) {
            EXPECT_EQ(result, static_cast<long>(c.result->size()));
            EXPECT_EQ(out, *c.result);
        } else {
            EXPECT_LT(result, 0);
            EXPECT_TRUE(out.empty());
        }
    }
}

// A three-second budget and three connect rounds keep the cases that must fail from waiting long.
SocketHttpClient::Options quick() {
    SocketHttpClient::Options options;
    options.budgetSeconds = 3;
    options.connectRounds = 3;
    return options;
}

// The peer sends the five declared body bytes, then more after a pause. The response must stop at
// the declared length, and the sent request must carry the form headers for a body of 9 bytes
// ("a=1&b=%C5").
TEST(SocketHttpClient, SendsTheRequestAndReadsTheAnsweredLength) {
    std::promise<std::string> request;
    ScriptedPeer peer([&](int fd) {
        request.set_value(ScriptedPeer::readRequest(fd));
        ScriptedPeer::sendText(fd, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        // The pauses put the extra bytes in a later read and keep the connection open while the
        // client finishes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ScriptedPeer::sendText(fd, "more bytes that nobody asked for");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    ASSERT_TRUE(peer.bound());
    const auto response = SocketHttpClient(quick()).httpRequest("127.0.0.1", peer.port(), "POST",
                                                                "/report.php", "a=1&b=%C5");
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(response.status.code, 200);
    EXPECT_EQ(response.bytes, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");

    // get() blocks until the peer thread has recorded the request, so the checks below never race
    // the server.
    const std::string sent = request.get_future().get();
    EXPECT_THAT(sent, StartsWith("POST /report.php HTTP/1.0\r\n"));
    EXPECT_THAT(sent, HasSubstr("\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n"));
    EXPECT_THAT(sent, HasSubstr("\r\nContent-Type: application/x-www-form-urlencoded\r\n"));
    EXPECT_THAT(sent, HasSubstr("\r\nContent-Length: 9\r\n"));
    EXPECT_THAT(
        sent, HasSubstr("\r\nUser-Agent: " + std::string(SocketHttpClient::userAgent()) + "\r\n"));
    EXPECT_THAT(sent, HasSubstr("\r\nPragma: no-cache\r\n\r\na=1&b=%C5"));
}

// With an empty body, no Content- header is sent, and port 80 gives "Host: h" without a port,
// unlike the loopback request above.
TEST(SocketHttpClient, RequestWithoutBodyHasNoFormHeaders) {
    const std::string request = SocketHttpClient::buildRequest("h", 80, "GET", "/", "");
    EXPECT_THAT(request, StartsWith("GET / HTTP/1.0\r\nHost: h\r\nAccept: image/gif, "));
    EXPECT_THAT(request, ::testing::Not(HasSubstr("Content-")));
    EXPECT_THAT(request, ::testing::EndsWith("Pragma: no-cache\r\n\r\n"));
}

// The 9000-byte body exceeds the 4096-byte header buffer and has no length, so the client must
// read until the peer closes.
TEST(SocketHttpClient, ReadsToTheCloseWithoutLength) {
    const std::string body(9000, 'z');
    ScriptedPeer peer([&](int fd) {
        ScriptedPeer::readRequest(fd);
        ScriptedPeer::sendText(fd, "HTTP/1.0 200 OK\r\n\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ScriptedPeer::sendText(fd, body);
    });
    const auto response =
        SocketHttpClient(quick()).httpRequest("127.0.0.1", peer.port(), "GET", "/", "");
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(response.bytes, "HTTP/1.0 200 OK\r\n\r\n" + body);
}

// A 500 still counts as ok, because only the status line's form is judged. A line without a reason
// phrase fails. A 407 fails, raises the notice exactly once and bumps the process-wide counter. An
// answer closed before any byte fails.
TEST(SocketHttpClient, FailsOnBadStatusLineAndOnProxyAuth) {
    struct Case {
        const char* answer;
        bool ok;
        int notices;
    };
    const Case cases[] = {
        {"HTTP/1.0 500 Internal\r\nContent-Length: 0\r\n\r\n", true, 0},
        {"HTTP/1.0 200\r\nContent-Length: 0\r\n\r\n", false, 0},
        {"HTTP/1.0 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", false, 1},
        {"", false, 0},  // closed without a byte
    };
    struct Notice : ProxyAuthNotice {
        std::vector<std::string> texts;
        void proxyAuthenticationRequired(const std::string& text) override {
            texts.push_back(text);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        auto notice = std::make_shared<Notice>();
        // The notice is global, so it is set before each request and cleared after it. The counter
        // keeps growing across tests, which is why the difference from before is compared.
        setProxyAuthNotice(notice);
        const int before = proxyAuthAnswersSeen();
        ScriptedPeer peer([&](int fd) {
            ScriptedPeer::readRequest(fd);
            ScriptedPeer::sendText(fd, c.answer);
        });
        const auto response =
            SocketHttpClient(quick()).httpRequest("127.0.0.1", peer.port(), "POST", "/r", "x=1");
        setProxyAuthNotice(nullptr);
        EXPECT_EQ(response.ok, c.ok);
        EXPECT_EQ(proxyAuthAnswersSeen() - before, c.notices);
        ASSERT_EQ(notice->texts.size(), static_cast<size_t>(c.notices));
        if (c.notices) {
            EXPECT_EQ(notice->texts[0],
                      "Proxy wymaga autoryzacji.\nMusisz w ustawieniach programu podać\ndane "
                      "autoryzacyjne dla proxy");
        }
    }
}

TEST(SocketHttpClient, PeerClosingDuringTheSendFails) {
    ScriptedPeer peer([](int fd) {
        char some[100];
        ::recv(fd, some, sizeof some, 0);
        // Closing with unread data sends a reset to the sender.
    });
    // 8 MiB is far more than the socket buffers hold, so the send is still running when the peer
    // closes after reading 100 bytes; the resulting reset must give a failed response with no
    // bytes.
    const std::string body(8 * 1024 * 1024, 'q');
    const auto response =
        SocketHttpClient(quick()).httpRequest("127.0.0.1", peer.port(), "POST", "/r", body);
    EXPECT_FALSE(response.ok);
    EXPECT_TRUE(response.bytes.empty());
}

TEST(SocketHttpClient, SilentPeerEndsWithTheBudgetOrAStop) {
    std::promise<void> release;
    auto released = release.get_future().share();
    // Both peers block on one shared future so they neither answer nor close; releasing it at the
    // end lets their threads finish.
    ScriptedPeer peer([released](int) { released.wait(); });

    SocketHttpClient::Options options = quick();
    options.budgetSeconds = 1;
    // With a one-second budget, the silent peer makes the request fail when the budget runs out.
    EXPECT_FALSE(
        SocketHttpClient(options).httpRequest("127.0.0.1", peer.port(), "GET", "/", "").ok);

    // No budget at all: only the stop request ends the wait.
    std::stop_source stopper;
    options.budgetSeconds = 0;
    options.stop = stopper.get_token();
    std::thread stopLater([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stopper.request_stop();
    });
    ScriptedPeer second([released](int) { released.wait(); });
    EXPECT_FALSE(
        SocketHttpClient(options).httpRequest("127.0.0.1", second.port(), "GET", "/", "").ok);
    // The stopping thread is joined before the peers are released, so both requests have ended
    // first.
    stopLater.join();
    release.set_value();
}

// options.resolve replaces name lookup, and the client must try the addresses in the given order,
// keeping the first that accepts.
TEST(SocketHttpClient, TakesTheFirstAddressThatConnects) {
    auto answerWith = [](std::string name) {
        return [name](int fd) {
            ScriptedPeer::readRequest(fd);
            ScriptedPeer::sendText(fd, "HTTP/1.0 200 OK\r\nContent-Length: " +
                                           std::to_string(name.size()) + "\r\n\r\n" + name);
        };
    };
    // Two peers on the same port at different loopback addresses; nothing on .2.
    ScriptedPeer three(answerWith("three"), "127.0.0.3");
    // The second peer binds to the first one's port, so one port number reaches both addresses.
    ScriptedPeer four(answerWith("four"), "127.0.0.4", three.port());
    ASSERT_TRUE(three.bound() && four.bound());

    auto resolverOf = [](std::vector<const char*> list) {
        // The resolver returns the listed addresses only for "several.test" and nothing for any
        // other name.
        return [list](const std::string& host) {
            std::vector<in_addr> out;
            if (host != "several.test") return out;
            for (const char* text : list) {
                in_addr a{};
                ::inet_pton(AF_INET, text, &a);
                out.push_back(a);
            }
            return out;
        };
    };
    struct Case {
        std::vector<const char*> addresses;
        bool ok;
        const char* body;
    };
    // In the first row, .2 refuses and .4 connects before .3 is tried, so the body is "four". An
    // empty address list fails like a refused one.
    const Case cases[] = {
        {{"127.0.0.2", "127.0.0.4", "127.0.0.3"}, true, "four"},  // refused one skipped
        {{"127.0.0.3"}, true, "three"},
        {{"127.0.0.2"}, false, ""},
        {{}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        SocketHttpClient::Options options = quick();
        options.resolve = resolverOf(c.addresses);
        const auto response =
            SocketHttpClient(options).httpRequest("several.test", three.port(), "GET", "/", "");
        EXPECT_EQ(response.ok, c.ok);
        if (c.ok) {
            EXPECT_THAT(response.bytes, ::testing::EndsWith(c.body));
        }
    }
}

}  // namespace
}  // namespace vocari
