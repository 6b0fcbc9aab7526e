// Faults in event handlers of a real (offscreen) window are reported and the window
// goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "FaultHelpers.h"
#include "faults/FaultTranslator.h"
#include "faults/HttpReportChannel.h"
#include "faults/qt/DumpHandleApp.h"
#include "report/ReportServer.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

namespace vocari {
namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A window with a button that faults when clicked, one that works, and an area that
// counts its paint events.
class Window : public QWidget {
  public:
    // The fault callable is copied into the click handler, so it outlives the loop's Case. A click
    // on "work" only bumps worked, which proves that clicks still reach the window after a fault.
    explicit Window(std::function<void()> fault) {
        auto* layout = new QVBoxLayout(this);
        faulty = new QPushButton("fault", this);
        working = new QPushButton("work", this);
        layout->addWidget(faulty);
        layout->addWidget(working);
        QObject::connect(faulty, &QPushButton::clicked, this, [fault] { fault(); });
        QObject::connect(working, &QPushButton::clicked, this, [this] { ++worked; });
        resize(200, 120);
    }
    QPushButton* faulty;
    QPushButton* working;
    int worked = 0;
    int paints = 0;

  protected:
    // Counting paints lets a test see that the window still repaints once a fault has been
    // reported.
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

class FaultyOnCreation : public QWidget {
  public:
    // Faulting in the constructor lets createWindow be checked for a fault raised during
    // construction.
    FaultyOnCreation() { test::readNull(); }
};

class FaultyPaint : public QWidget {
  public:
    int attempts = 0;

  protected:
    // This faults on every paint while a QPainter is open on the widget; attempts shows that
    // painting was tried.
    void paintEvent(QPaintEvent*) override {
        ++attempts;
        QPainter painter(this);
        test::divideByZero();
    }
};

TEST(EventHook, FaultInAClickHandlerIsReportedAndTheWindowGoesOn) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        const char* message;
    };
    const Case cases[] = {
        {"access violation", [] { test::writeTo(0x8); },
         "Exception ACCESS_VIOLATION \\(0xc0000005\\) at address 0x[0-9a-f]{8,} trying to write "
         "address 0x00000008\\..*"},
        {"division by zero", [] { test::divideByZero(); },
         "Exception INT_DIVIDE_BY_ZERO \\(0xc0000094\\) at address 0x[0-9a-f]{8,}\\..*"},
        {"exception", [] { throw std::runtime_error("lost"); }, "lost</msg></ex></xml>"},
    };
    // Each case gets its own capture and window, so each fault must produce exactly one entry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ReportCapture capture;
        Window window(c.fault);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        QTest::mouseClick(window.faulty, Qt::LeftButton);
        const auto entries = capture.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].category, "Exception");
        // Every case except the thrown exception is a processor fault. Processor faults and C++
        // exceptions are reported from two different positions in DumpHandleApp.cpp.
        const bool seh = std::string(c.name) != "exception";
        EXPECT_THAT(entries[0].location,
                    StartsWith(seh ? ".\\DumpHandleApp.cpp:69 - " : ".\\DumpHandleApp.cpp:77 - "));
        ASSERT_THAT(entries[0].xml, StartsWith("<xml><msg></msg><ex><msg>"));
        // 25 is the length of the prefix checked just above: "<xml>" 5, "<msg>" 5, "</msg>" 6,
        // "<ex>" 4, "<msg>" 5.
        EXPECT_THAT(entries[0].xml.substr(25), MatchesRegex(c.message));

        // Still there and still answering.
        EXPECT_TRUE(window.isVisible());
        QTest::mouseClick(window.working, Qt::LeftButton);
        EXPECT_EQ(window.worked, 1);
        const int paints = window.paints;
        // The update has to lead to a new paint within 2000 ms, proving the event loop still runs
        // after the fault.
        window.update();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.paints > paints; }, 2000));
    }
}

// A constructor fault makes createWindow return nullptr. A fault while painting is tried but
// reported by neither, and an ordinary window still handles clicks afterwards.
TEST(EventHook, FaultsWhileCreatingOrPaintingAreNotReported) {
    test::ReportCapture capture;
    EXPECT_EQ(DumpHandleApp::createWindow<FaultyOnCreation>(), nullptr);

    FaultyPaint painted;
    painted.resize(50, 50);
    painted.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&painted));
    // repaint paints at once, so attempts is at least 1 as soon as it returns.
    painted.repaint();
    EXPECT_GE(painted.attempts, 1);
    EXPECT_TRUE(capture.entries().empty());

    Window window([] {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.working, Qt::LeftButton);
    EXPECT_EQ(window.worked, 1);
}

// The report server accepts connections but never replies, so the report sent for the click stays
// in flight. Meanwhile a 20 ms ticker keeps asking the window to repaint.
TEST(EventHook, SilentReportServerDoesNotStopRepainting) {
    testbed::ReportServer::Options options;
    options.neverAnswer = true;
    testbed::ReportServer server(options);
    ASSERT_TRUE(server.start());
    HttpReportChannel::Options channelOptions;
    channelOptions.host = server.hostAndPort();
    auto channel = std::make_shared<HttpReportChannel>(channelOptions);
    setReportChannel(channel);

    Window window([] { test::readNull(); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &window, [&] { window.update(); });
    ticker.start(20);

    QTest::mouseClick(window.faulty, Qt::LeftButton);
    // Waiting for the connection means the report is in flight before the paint count is taken.
    ASSERT_TRUE(server.waitForConnections(1, 5s));
    const int paintsBefore = window.paints;
    EXPECT_TRUE(
        test::eventually(test::Loop::Qt, [&] { return window.paints - paintsBefore >= 5; }));
    // The report is still waiting for an answer, and the window kept painting meanwhile.
    EXPECT_EQ(channel->delivered(), 0u);
    // A flush that is given no time fails while the report is still undelivered.
    EXPECT_FALSE(channel->flush(0ms));
    EXPECT_GE(window.paints - paintsBefore, 5);
    QTest::mouseClick(window.working, Qt::LeftButton);
    EXPECT_EQ(window.worked, 1);

    ticker.stop();
    // The channel is detached before the server and channel go out of scope.
    setReportChannel(nullptr);
}

}  // namespace
}  // namespace vocari

int main(int argc, char** argv) {
    // The platform is set before DumpHandleApp is built, because Qt picks its platform plugin when
    // the application object is created.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    vocari::test::TempDir pending;
    // The translator is installed before the application exists, with its pending directory under
    // a temporary folder.
    vocari::FaultTranslator::install((pending.path() / "pending").string());
    vocari::DumpHandleApp app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
