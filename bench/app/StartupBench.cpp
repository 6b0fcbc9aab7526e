// One start of the program against the local servers, measured from the process's
// start: the main window's first paint, the balance ("Stan konta") on the phone page,
// and the peak proportional set size (PSS) of the whole process tree, the web engine's
// processes included. The window is closed as soon as the balance shows. run-startup-bench
// repeats it and prints every run.
#include <dirent.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/PhoneApp.h"
#include "ui/main/CPhoneProp.h"
#include "ui/skin/CTransparentStatic.h"
#include "ui/web/WebEngineStartup.h"
#include "world/TestWorld.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_start = Clock::now();

double msSinceStart() {
    return std::chrono::duration<double, std::milli>(Clock::now() - g_start).count();
}

// The PSS of `pid` in kB, from /proc/<pid>/smaps_rollup; 0 when it is gone.
long pssKb(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(file, line);)
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    return 0;
}

// This process and all its descendants.
std::set<int> processTree(int root) {
    std::map<int, int> parentOf;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const size_t close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 2));
            char state;
            int parent = 0;
            rest >> state >> parent;
            parentOf[pid] = parent;
        }
        ::closedir(proc);
    }
    std::set<int> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parentOf)
            if (tree.count(parent) && tree.insert(pid).second) grew = true;
    }
    return tree;
}

class PaintWatch : public QObject {
  public:
    double firstPaintMs = -1;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (firstPaintMs < 0 && event->type() == QEvent::Paint &&
            qobject_cast<vocari::ui::CPhoneProp*>(watched))
            firstPaintMs = msSinceStart();
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<vocari::test::TestWorld> world;
    try {
        world = std::make_unique<vocari::test::TestWorld>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the local servers did not start: %s\n", error.what());
        return 1;
    }
    for (const auto& [name, value] : world->environment()) ::setenv(name.c_str(), value.c_str(), 1);

    std::atomic<bool> sampling{true};
    std::atomic<long> peakKb{0};
    std::thread sampler([&] {
        while (sampling) {
            long total = 0;
            for (int pid : processTree(::getpid())) total += pssKb(pid);
            if (total > peakKb) peakKb = total;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    vocari::ui::prepareWebEngine();
    QApplication application(argc, argv);
    PaintWatch paints;
    application.installEventFilter(&paints);

    double balanceMs = -1;
    vocari::app::PhoneApp app;
    QTimer watch;
    QObject::connect(&app, &vocari::app::PhoneApp::mainWindowShown, [&](vocari::ui::CPhoneProp* w) {
        QObject::connect(&watch, &QTimer::timeout, w, [&, w] {
            auto* status = w->findChild<vocari::ui::CTransparentStatic*>("1021");
            if (status && status->isVisible() && status->text().startsWith("Stan konta")) {
                balanceMs = msSinceStart();
                watch.stop();
                // A little longer, so the banner's load counts towards the peak.
                QTimer::singleShot(1500, w, &QDialog::reject);
            }
        });
        watch.start(10);
        QTimer::singleShot(60000, w, &QDialog::reject);  // a run that never gets there ends
    });
    std::vector<std::string> words = vocari::test::TestWorld::demoCommandLine();
    std::vector<char*> arguments{argv[0]};
    for (std::string& word : words) arguments.push_back(word.data());
    app.InitInstance(static_cast<int>(arguments.size()), arguments.data());

    sampling = false;
    sampler.join();
    std::printf("first paint: %.0f ms\n", paints.firstPaintMs);
    std::printf("balance shown: %.0f ms%s\n", balanceMs, balanceMs < 0 ? " (never)" : "");
    std::printf("peak PSS of the process tree: %.1f MB\n", peakKb / 1024.0);
    return balanceMs < 0 ? 2 : 0;
}
