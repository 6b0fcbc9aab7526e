// The engine's and the server's traffic, captured and decoded by tshark: a tool we
// did not write decides whether the frames are well formed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "support/EngineHarness.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "support/WireCapture.h"

namespace vocari::test {
namespace {

// Turns one decoded row into a frame name for the sequence check: full frames of type 6 by
// command, control frames of type 4 by indication. A code missing from the tables keeps its
// number, as "IAX99" or "CONTROL7", so an unexpected frame still shows in the comparison. A row
// with no type field counts as a mini frame.
std::string name(const std::vector<std::string>& row) {
    // row: src port, type, iax subclass, control subclass
    const std::string& type = row[1];
    if (type == "6") {
        static const std::map<std::string, std::string> commands = {
            {"1", "NEW"},      {"2", "PING"},      {"3", "PONG"},    {"4", "ACK"},
            {"5", "HANGUP"},   {"6", "REJECT"},    {"7", "ACCEPT"},  {"8", "AUTHREQ"},
            {"9", "AUTHREP"},  {"11", "LAGRQ"},    {"12", "LAGRP"},  {"13", "REGREQ"},
            {"14", "REGAUTH"}, {"15", "REGACK"},   {"16", "REGREJ"}, {"17", "REGREL"},
            {"30", "POKE"},    {"40", "CALLTOKEN"}};
        const auto it = commands.find(row[2]);
        return it == commands.end() ? "IAX" + row[2] : it->second;
    }
    if (type == "4") {
        if (row[3] == "3") return "RINGING";
        if (row[3] == "4") return "ANSWER";
        if (row[3] == "15") return "PROCEEDING";
        if (row[3] == "20") return "SRCUPDATE";
        if (row[3] == "255") return "END_OF_INDICATION";  // -1
        return "CONTROL" + row[3];
    }
    if (type == "1") return "DTMF";
    if (type == "2") return "VOICE";
    if (type.empty()) return "MINI";
    return "TYPE" + type;
}

using WireCaptureTest = EngineTest;

TEST_F(WireCaptureTest, RegistrationAndCallAreWellFormedAndInOrder) {
    const std::string tshark = findTshark();
    if (tshark.empty()) GTEST_SKIP() << "tshark is not installed; the wire cannot be checked";
    TempDir dir;
    testbed::IaxServer::Options options;
    options.ringMs = 200;
    startAll(options);
    // The capture needs the server's port, so it can start only after startAll. It must run before
    // registration so that the first REGREQ is on the wire.
    Capture capture(tshark, server_->port(), dir.path().string());
    ASSERT_NO_FATAL_FAILURE(capture.start());

    iaxc_set_callerid("Jan Kowalski", kUser);
    const int id = registerAndWait(IAXC_REGISTRATION_REPLY_ACK);
    ASSERT_EQ(iaxc_call(dial("100200").c_str()), 0);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(5000)));
    // Voice for a while, then a digit, each on the wire before the next step.
    ASSERT_TRUE(eventually([&] { return server_->calls().at(0).voiceFramesIn >= 20; }));
    iaxc_send_dtmf('5');
    ASSERT_TRUE(eventually([&] { return server_->calls().at(0).digits == "5"; }));
    // Hangs up; the wait that follows needs the latest state of call 0 to be exactly 0.
    iaxc_dump_call();
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(3000)));
    ASSERT_EQ(iaxc_unregister(id), 1);
    // Not asserted: a release that never completes still fails the test, through the sequence
    // compared below.
    eventually([&] { return !server_->isRegistered(kUser); });
    capture.stop();

    // Columns are read by index below: 0 source port, 1 type, 2 and 3 the two subclasses, 4
    // severity, 5 malformed, 6 the expert message.
    const auto rows =
        capture.decode({"udp.srcport", "iax2.type", "iax2.iax.subclass", "iax2.control.subclass",
                        "_ws.expert.severity", "_ws.malformed", "_ws.expert.message"});
    ASSERT_GT(rows.size(), 20u) << "the capture holds too little traffic";
    // Direction comes from the UDP source port: frames the server sent are marked "<", those the
    // engine sent ">".
    const std::string serverPort = std::to_string(server_->port());
    std::vector<std::string> sequence;
    int voice = 0;
    bool pokeAnswered = false;
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0] + " " + row[1] + " " + row[2]);
        EXPECT_TRUE(row[5].empty()) << "malformed frame: " << row[6];
        // 8388608 is an expert error (a frame may carry several expert items);
        // warnings and notes are allowed.
        EXPECT_EQ(row[4].find("8388608"), std::string::npos) << row[6];
        const std::string n = name(row);
        // Voice and mini frames are only counted, because how many go out depends on timing.
        if (n == "MINI" || n == "VOICE") {
            ++voice;
            continue;
        }
        // Checked before PONG is dropped from the sequence below. Only an engine PONG sent after
        // the server's POKE is already in the sequence counts, so a PONG answering an earlier PING
        // cannot satisfy it.
        if (n == "PONG" && row[0] != serverPort &&
            std::find(sequence.begin(), sequence.end(), "<POKE") != sequence.end())
            pokeAnswered = true;
        // Acknowledgements, pings and lag probes come at times that vary from run to run, so they
        // are left out of the exact order.
        if (n == "ACK" || n == "PING" || n == "PONG" || n == "LAGRQ" || n == "LAGRP") continue;
        sequence.push_back((row[0] == serverPort ? "<" : ">") + n);
    }
    EXPECT_GT(voice, 20);
    EXPECT_TRUE(pokeAnswered) << "the POKE before the REGACK went unanswered";
    const std::vector<std::string> expected = {
        // registration: token round, challenge, the server's POKE, answer
        ">REGREQ", "<CALLTOKEN", ">REGREQ", "<REGAUTH", ">REGREQ", "<POKE", "<REGACK",
        // call: token round, authentication, progress, digit, hang-up
        ">NEW", "<CALLTOKEN", ">NEW", "<AUTHREQ", ">AUTHREP", "<ACCEPT", "<PROCEEDING", "<RINGING",
        "<ANSWER", "<END_OF_INDICATION", "<SRCUPDATE", ">DTMF", ">HANGUP",
        // release
        ">REGREL", "<CALLTOKEN", ">REGREL", "<REGAUTH", ">REGREL", "<REGACK"};
    // The order must match exactly, so any extra, missing or reordered command or indication fails
    // here.
    EXPECT_EQ(sequence, expected);
}

}  // namespace
}  // namespace vocari::test
