// The web-service window with the real web engine against the local account service:
// the phone client logs in for real (real engine, local IAX2 server), and the window
// posts its command tokens to the service over https.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "PageScript.h"
#include "account/AccountService.h"
#include "settings/BuildSettings.h"
#include "support/Eventually.h"
#include "telephony/PhoneCommands.h"
#include "ui/Strings.h"
#include "ui/skin/CImageButton.h"
#include "ui/web/BrowserSiteManager.h"
#include "ui/web/CWebBrowser2.h"
#include "ui/web/CWebService.h"
#include "web/TokenCodec.h"
#include "web/TokenPrimitives.h"
#include "world/LocalWorld.h"

namespace vocari::ui {
namespace {

using namespace std::chrono_literals;

// Shared limit for every eventually() and evaluate() in this file. A wait that reaches it fails
// the check instead of blocking the suite.
constexpr std::chrono::milliseconds kWait{30000};

// The text of the element with this id in the page the window shows, or "".
QString textOf(CWebService& window, const QString& id) {
    // The script returns the element's textContent, or '' when no element has that id. evaluate
    // runs the Qt loop until the answer arrives, and on timeout it returns an invalid QVariant,
    // whose toString is also empty. The id is pasted into the script as is, so it must not contain
    // a single quote.
    return test::evaluate(window.contentBrowser()->page(),
                          "(function(){var e=document.getElementById('" + id +
                              "');return e?e.textContent:'';})()",
                          kWait)
        .toString();
}

// The content browser is on top with a document of this title.
bool showsPage(CWebService& window, const QString& title) {
    // Both conditions are checked in the same poll. The top-browser test keeps this from passing
    // while the loading page still covers a content browser that already carries the title, as
    // when the same page is opened a second time.
    return test::eventually(
        test::Loop::Qt,
        [&] {
            return window.topBrowser() == window.contentBrowser() &&
                   window.contentBrowser()->title() == title;
        },
        kWait);
}

// Compared in full by showsErrorPage, and only up to its last '/' in the status check of
// UnreachableServiceShowsTheErrorPage.
QUrl errorPage() { return BrowserSiteManager::builtInPageUrl("error.htm"); }

bool showsErrorPage(CWebService& window) {
    return test::eventually(
        test::Loop::Qt,
        [&] {
            // The page must also have stopped loading, so checks made right after this see the
            // finished error page.
            return window.topBrowser() == window.contentBrowser() &&
                   window.contentBrowser()->url() == errorPage() &&
                   !window.contentBrowser()->page()->isLoading();
        },
        kWait);
}

// Saved for review by eye beside the end-to-end screenshots.
void saveShot(QWidget& window, const QString& name) {
    // VOCARI_E2E_SHOT_DIR is a string macro supplied by the build. mkpath creates the directory if
    // needed and also succeeds when it already exists.
    const QString dir = QStringLiteral(VOCARI_E2E_SHOT_DIR);
    QDir().mkpath(dir);
    QTest::qWait(300);  // the last frame reaches the widget
    // A failed save fails the test and names the shot.
    EXPECT_TRUE(window.grab().save(dir + "/" + name + ".png")) << name.toStdString();
}

// The config directory, local world and logged-in phone client are shared by every test in the
// suite. Because they are static and built once, tests see each other's effects: a top-up here
// raises the balance later tests read, and the program's one window carries over from test to
// test.
class WebServiceWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        config_ = new test::TempDir;
        // XDG_CONFIG_HOME points at the fresh temporary directory before the world or client
        // starts, so anything they read or write under it stays there. Both are deleted in
        // TearDownTestSuite in reverse order.
        configHome_ = new test::ScopedEnv("XDG_CONFIG_HOME", config_->path().string());
        world_ = new test::LocalWorld;
        const auto& k = test::LocalWorld::kFirstKeys;
        // Logs extension 200 in with the world's first keys. Registration finishes asynchronously,
        // so the suite waits until the state reads 2 before any test uses the account.
        PhoneStart(200, k[0], k[1], k[2], k[3]);
        ASSERT_TRUE(test::eventually(
            test::Loop::Qt, [] { return PhoneGetRegistrationState() == 2; }, kWait));
        // Registers the window that open() later fetches through webServiceWindow().
        // TearDownTestSuite clears these hooks with setWebServiceHooks({}).
        installWebServiceWindow();
        // Two calls the VoIP server billed, for the billing page.
        world_->users().charge("200", 75, "0221234567");
        world_->users().charge("200", 12, "201");
    }
    static void TearDownTestSuite() {
        // Undoes SetUpTestSuite in reverse: the phone stops and the hooks are cleared before the
        // world and environment go away.
        PhoneStop();
        setWebServiceHooks({});
        delete world_;
        delete configHome_;
        delete config_;
    }

    static QString serviceUrl() { return QString::fromStdString(PhoneGetServiceUrl()); }
    static QString serviceStatus() {
        return "https://127.0.0.1:" + QString::number(QUrl(serviceUrl()).port()) + " ... ";
    }

    // The program's one window, opened as the account and phone pages open it.
    static CWebService& open(const std::string& word) {
        // OpenWebService is the same entry point the account and phone pages call. The tests below
        // expect it to return the same window for every command word.
        OpenWebService(word);
        CWebService* window = webServiceWindow();
        // gtest's ASSERT cannot be used in a function that returns a value, so a missing window is
        // reported with EXPECT.
        EXPECT_NE(window, nullptr);
        return *window;
    }

    // Held by pointer so they live exactly from SetUpTestSuite to TearDownTestSuite.
    static test::TempDir* config_;
    static test::ScopedEnv* configHome_;
    static test::LocalWorld* world_;
};

// Static members need a definition outside the class. They stay null until SetUpTestSuite runs.
test::TempDir* WebServiceWindowTest::config_ = nullptr;
test::ScopedEnv* WebServiceWindowTest::configHome_ = nullptr;
test::LocalWorld* WebServiceWindowTest::world_ = nullptr;

TEST_F(WebServiceWindowTest, OpensTheAccountsPagesOverTheLoadingPage) {
    CWebService& window = open("myAccount");
    // At once: the window is up with the loading page over the content.
    EXPECT_TRUE(window.isVisible());
    // Right after open, the loading browser is on top. showsPage then waits for the content
    // browser to replace it.
    EXPECT_EQ(window.topBrowser(), window.loadingBrowser());
    ASSERT_TRUE(showsPage(window, "Moje konto - Vocari"));
    EXPECT_EQ(window.statusText(), serviceStatus());
    EXPECT_EQ(textOf(window, "number"), "200");
    EXPECT_EQ(textOf(window, "balance"),
              QString::fromStdString(world_->users().balanceText("200")));
    // The service window is 600 wide and 700 high, or as high as the screen if that is smaller. On
    // a 600-high screen, for example, the height is 600.
    EXPECT_EQ(window.width(), 600);
    EXPECT_EQ(window.height(), std::min(window.screen()->geometry().height(), 700));

    // A verified https page with a strong cipher: state 6, text 113.
    ASSERT_TRUE(test::eventually(
        test::Loop::Qt, [&] { return window.securityState() == 6; }, kWait));
    EXPECT_TRUE(window.padlock()->isEnabled());
    EXPECT_EQ(window.padlock()->toolTip(), loadString(113));
    EXPECT_GE(window.securityReport().bits, 128);
    ASSERT_FALSE(window.securityReport().chain.isEmpty());
    // The chain's first entry is the server's own certificate. The authority above it makes the
    // two entries checked further down.
    EXPECT_EQ(window.securityReport().chain.front().subjectInfo(QSslCertificate::CommonName),
              QStringList{"server"});
    saveShot(window, "web-1-myAccount");

    // The padlock shows the page's certificate in the program's own dialog.
    QString certificateText;
    // The padlock click opens a modal dialog, and the checks after the click rely on this timer
    // running while that dialog is up. The timer collects the labels and the first item of the
    // "chain" tree, saves a shot, and closes the dialog so the click returns.
    QTimer::singleShot(500, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        // If no modal dialog is up after 500 ms, nothing is collected and the content checks below
        // fail.
        if (!dialog) return;
        for (QLabel* label : dialog->findChildren<QLabel*>()) certificateText += label->text();
        if (auto* chain = dialog->findChild<QTreeWidget*>("chain"))
            certificateText += chain->topLevelItem(0)->text(0);
        saveShot(*dialog, "web-8-certificate");
        dialog->close();
    });
    QTest::mouseClick(window.padlock(), Qt::LeftButton);
    // The chain runs from the local authority down to the server's certificate.
    EXPECT_TRUE(certificateText.contains("Vocari local test CA")) << certificateText.toStdString();
    ASSERT_EQ(window.securityReport().chain.size(), 2);
    EXPECT_TRUE(certificateText.contains(loadString(113)));
    EXPECT_TRUE(certificateText.contains("Odcisk SHA-256"));

    struct Case {
        std::string word;
        QString title, id;
    };
    // Each command word maps to its page title and to an element id whose text must not be empty
    // there.
    const Case cases[] = {{"myBilling", "Billing - Vocari", "calls"},
                          {"myPriceList", "Cennik - Vocari", "rates"},
                          {"myPayment", "Doładuj konto - Vocari", "topup"}};
    int shot = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // Every command reuses the one window object.
        EXPECT_EQ(&open(c.word), &window);
        // Each new command puts the loading browser back on top, even while a page is already
        // showing.
        EXPECT_EQ(window.topBrowser(), window.loadingBrowser());
        ASSERT_TRUE(showsPage(window, c.title));
        EXPECT_FALSE(textOf(window, c.id).isEmpty());
        if (c.word == "myBilling") {
            // Both calls charged in SetUpTestSuite go under extension 200. This checks the first
            // one's number and its 75 seconds shown as 1:15.
            EXPECT_TRUE(textOf(window, "calls").contains("0221234567"));
            EXPECT_TRUE(textOf(window, "calls").contains("1:15"));
        }
        EXPECT_EQ(textOf(window, "number"), "200");
        // Shots are numbered 2, 3 and 4 in case order, after web-1 above.
        saveShot(window, QString("web-%1-%2").arg(shot++).arg(QString::fromStdString(c.word)));
    }
}

TEST_F(WebServiceWindowTest, AnotherSiteWidensTheWindowAndTheServiceNarrowsItAgain) {
    CWebService& window = open("myAccount");
    ASSERT_TRUE(showsPage(window, "Moje konto - Vocari"));
    // Height and position are recorded to show that only the width follows the site.
    const int height = window.height();
    const QPoint place = window.pos();

    // The help link leads to a plain http site on another host.
    test::evaluate(window.contentBrowser()->page(), "document.getElementById('help').click()",
                   kWait);
    ASSERT_TRUE(showsPage(window, "Pomoc - Vocari"));
    // A site on another host gets a width of 800. The height is kept but capped at 700.
    EXPECT_EQ(window.width(), 800);
    EXPECT_EQ(window.height(), std::min(height, 700));
    EXPECT_EQ(window.pos(), place);
    EXPECT_TRUE(window.statusText().startsWith("http://localhost:"));
    // Plain http: the padlock is off.
    EXPECT_EQ(window.securityState(), 0);
    EXPECT_FALSE(window.padlock()->isEnabled());
    EXPECT_EQ(window.padlock()->toolTip(), loadString(107));
    saveShot(window, "web-5-other-site");

    test::evaluate(window.contentBrowser()->page(), "document.getElementById('back').click()",
                   kWait);
    ASSERT_TRUE(showsPage(window, "Moje konto - Vocari"));
    // Back on the service, the width returns to 600 and the window has not moved.
    EXPECT_EQ(window.width(), 600);
    EXPECT_EQ(window.pos(), place);
}

TEST_F(WebServiceWindowTest, ClosingHidesAndTheNextPageComesBackInTheSamePlace) {
    CWebService& window = open("myPriceList");
    ASSERT_TRUE(showsPage(window, "Cennik - Vocari"));
    // Moving it away from where it opened lets the check below show that the place is kept, not
    // reset.
    window.move(window.pos() + QPoint(-40, 25));
    const QRect place = window.geometry();
    auto* close = window.findChild<CImageButton*>("closeButton");
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    // The close button only hides the window; the same object comes back on the next open.
    EXPECT_FALSE(window.isVisible());

    EXPECT_EQ(&open("myAccount"), &window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.geometry(), place);
    ASSERT_TRUE(showsPage(window, "Moje konto - Vocari"));
}

TEST_F(WebServiceWindowTest, TopUpRaisesTheBalanceOnTheAccountPage) {
    CWebService& window = open("myAccount");
    ASSERT_TRUE(showsPage(window, "Moje konto - Vocari"));
    // Balance before the top-up. The top-up adds 12.50.
    const double before = textOf(window, "balance").toDouble();

    open("myPayment");
    ASSERT_TRUE(showsPage(window, "Doładuj konto - Vocari"));
    // Fills the free-amount field and submits the form straight from script, without clicking.
    test::evaluate(window.contentBrowser()->page(),
                   "document.querySelector('input[name=other]').value='12.50';"
                   "document.getElementById('topup').submit()",
                   kWait);
    // The form post navigates, so the "done" element of the confirmation page is polled for.
    ASSERT_TRUE(test::eventually(
        test::Loop::Qt, [&] { return !textOf(window, "done").isEmpty(); }, kWait));
    saveShot(window, "web-6-topped-up");

    open("myAccount");
    ASSERT_TRUE(showsPage(window, "Moje konto - Vocari"));
    // For example, a balance of 10.00 before reads 22.50 after.
    EXPECT_DOUBLE_EQ(textOf(window, "balance").toDouble(), before + 12.5);
    // The phone and account pages read the same balance at their next query.
    EXPECT_DOUBLE_EQ(std::stod(world_->users().balanceText("200")), before + 12.5);
}

TEST_F(WebServiceWindowTest, UnreachableServiceShowsTheErrorPage) {
    // Nothing listens on this port, so the https request fails.
    const std::string url =
        "https://127.0.0.1:" + std::to_string(test::closedPort()) + "/tkphone.php";
    // A window built directly from its own hooks, one supplying the service URL and one making the
    // token. It is separate from the program's installed window.
    CWebService window(
        {[url] { return url; }, [](const std::string& word) { return PhoneMakeAuthToken(word); }});
    window.show();
    window.openWithCommand("myAccount");
    ASSERT_TRUE(showsErrorPage(window));
    const QString address = errorPage().toString();
    EXPECT_EQ(window.statusText(), address.left(address.lastIndexOf('/')) + " ... ");
    EXPECT_EQ(window.width(), 600);
    EXPECT_FALSE(window.padlock()->isEnabled());
    saveShot(window, "web-7-error");
}

// A service behind a certificate that is not trusted for its address never receives a
// request, so the token is never sent.
TEST_F(WebServiceWindowTest, TokenNeverGoesToAServiceWhoseCertificateIsNotTrusted) {
    // The URL hook captures url by reference, so each loop pass points the same window at a new
    // impostor.
    std::string url;
    CWebService window(
        {[&url] { return url; }, [](const std::string& word) { return PhoneMakeAuthToken(word); }});
    window.show();
    QSignalSpy errors(window.contentBrowser(), &CWebBrowser2::navigateError);
    for (const char* certificate : {"untrusted", "wronghost"}) {
        SCOPED_TRACE(certificate);
        // Each impostor serves the real user store behind one of the two certificate files, on its
        // own port.
        testbed::AccountService impostor(
            world_->users(), {.certFile = test::certPath(std::string(certificate) + ".pem"),
                              .keyFile = test::certPath(std::string(certificate) + ".key")});
        ASSERT_TRUE(impostor.start());
        url = "https://127.0.0.1:" + std::to_string(impostor.port()) + "/tkphone.php";
        // The error count is taken before each pass, so each pass waits for its own failure.
        const qsizetype failed = errors.size();
        window.openWithCommand("myAccount");
        ASSERT_TRUE(test::eventually(
            test::Loop::Qt, [&] { return errors.size() > failed; }, kWait));
        ASSERT_TRUE(showsErrorPage(window));
        // An empty request log shows that no request, and so no token, reached the impostor.
        EXPECT_TRUE(impostor.log().empty()) << testing::PrintToString(impostor.log());
    }
}

// An https page that asks for a picture over plain http mixes protocols: state 1.
TEST_F(WebServiceWindowTest, MixedContentDimsThePadlock) {
    // A one-route https service whose page asks for a picture over plain http. The picture never
    // needs to load; its http address alone mixes the protocols.
    httplib::SSLServer service(test::certPath("server.pem").c_str(),
                               test::certPath("server.key").c_str());
    service.Post("/tkphone.php", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<title>Mixed</title><img src=\"http://127.0.0.1:9/x.png\">",
                             "text/html");
    });
    // Binding first gives the port before the listening thread starts, so the URL can be built at
    // once.
    const int port = service.bind_to_any_port("127.0.0.1");
    std::thread serviceThread([&] { service.listen_after_bind(); });
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/tkphone.php";
    {
        // The token hook returns a fixed "T", which this service ignores.
        CWebService window({[url] { return url; }, [](const std::string&) { return "T"; }});
        window.show();
        window.openWithCommand("myAccount");
        EXPECT_TRUE(showsPage(window, "Mixed"));
        EXPECT_TRUE(test::eventually(
            test::Loop::Qt, [&] { return window.securityState() == 1; }, kWait))
            << window.securityState();
        EXPECT_TRUE(window.padlock()->isEnabled());
        EXPECT_EQ(window.padlock()->toolTip(), loadString(108));
    }
    service.stop();
    serviceThread.join();
}

// A service that sends the token's navigation on to another host never gets it there,
// whether the redirect would post the body again (307) or not (302).
TEST_F(WebServiceWindowTest, TokenFollowsNoRedirectToAnotherHost) {
    httplib::Server elsewhere;
    std::atomic<int> arrived{0};
    // Answers any request to the other host, whatever its method or path, and counts it. A count
    // above zero would mean a redirect was followed.
    elsewhere.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& response) {
        ++arrived;
        response.set_content("<title>Elsewhere</title>", "text/html");
        return httplib::Server::HandlerResponse::Handled;
    });
    const int elsewherePort = elsewhere.bind_to_any_port("127.0.0.1");
    std::thread elsewhereThread([&] { elsewhere.listen_after_bind(); });

    // Per HTTP, 307 repeats the POST with its body, while 302 is commonly followed with a GET.
    // Both must end on the error page.
    for (int status : {307, 302}) {
        SCOPED_TRACE(status);
        httplib::SSLServer service(test::certPath("server.pem").c_str(),
                                   test::certPath("server.key").c_str());
        service.Post("/tkphone.php", [&](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_header(
                "Location", "http://localhost:" + std::to_string(elsewherePort) + "/tkphone.php");
        });
        const int port = service.bind_to_any_port("127.0.0.1");
        std::thread serviceThread([&] { service.listen_after_bind(); });
        const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/tkphone.php";
        {
            CWebService window({[url] { return url; }, [](const std::string&) { return "T"; }});
            window.show();
            window.openWithCommand("myAccount");
            EXPECT_TRUE(showsErrorPage(window));
        }
        service.stop();
        serviceThread.join();
    }
    // arrived is atomic because the handler runs on the server's thread while it is read here.
    EXPECT_EQ(arrived, 0);
    elsewhere.stop();
    elsewhereThread.join();
}

// The service's side of the token: a bad digest, a stale time stamp or a ticket it never
// gave out get no page of the account, and the window shows its error page.
TEST_F(WebServiceWindowTest, TheServiceRefusesBadAndStaleTokens) {
    // The current ticket, read back from a fresh token.
    const std::string fresh = token::unwrapToken(PhoneMakeAuthToken("myAccount"));
    // Characters 1 to 64 of the unwrapped token are taken as the ticket. Reusing it leaves the
    // time stamp as the only fault in the first case.
    const std::string ticket = fresh.substr(1, 64);
    // A codec whose clock always returns `when`, so tokens can be made for any moment.
    auto madeAt = [](std::time_t when) {
        return TokenCodec(settings::clientTag(), [when] { return when; });
    };
    const std::time_t now = std::time(nullptr);
    std::string tampered = fresh;
    // Swaps the character at index 70 for another, turning '1' into '2' and anything else into
    // '1', so the body no longer matches what was signed.
    tampered[70] = tampered[70] == '1' ? '2' : '1';
    struct Case {
        const char* name;
        std::string token;
        std::string logged;
    };
    // The cases are an hour-old token, a ticket of 64 'a's that was never handed out, and a
    // tampered body rewrapped at the current time. Each names the log line the service must write.
    const Case cases[] = {
        {"stale", madeAt(now - 3600).makeCommandToken(ticket, "myAccount"),
         "rejected stale myAccount"},
        {"unknown ticket", madeAt(now).makeCommandToken(std::string(64, 'a'), "myBilling"),
         "rejected ticket myBilling"},
        {"bad digest", token::wrapToken(tampered, now), "rejected digest"},
    };
    std::string token;
    // The hook hands out whatever token the loop last set, so one window serves every case.
    CWebService window(
        {[] { return PhoneGetServiceUrl(); }, [&token](const std::string&) { return token; }});
    window.show();
    QSignalSpy errors(window.contentBrowser(), &CWebBrowser2::navigateError);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        token = c.token;
        // The log size before each case lets the search below look only at lines this case added.
        const size_t seen = world_->account().log().size();
        const qsizetype failed = errors.size();
        window.openWithCommand("myAccount");
        ASSERT_TRUE(test::eventually(
            test::Loop::Qt, [&] { return errors.size() > failed; }, kWait));
        ASSERT_TRUE(showsErrorPage(window));
        ASSERT_TRUE(test::eventually(
            test::Loop::Qt,
            [&] {
                const auto log = world_->account().log();
                // The search starts past the lines already seen, so a matching line left by an
                // earlier case cannot satisfy this one.
                return std::find(log.begin() + seen, log.end(), c.logged) != log.end();
            },
            kWait))
            << testing::PrintToString(world_->account().log());
    }
}

}  // namespace
}  // namespace vocari::ui
