/*
 * Holds the process-wide report channel. startErrorReporting installs the fault translator and
 * creates one HttpReportChannel under g_senderMutex, registers it and then sends the reports kept
 * on disk. flushReports and stopErrorReporting reach the channel through the same mutex, and
 * runGuarded reports and flushes exceptions that escape the program body.
 */
#include "faults/Management.h"

#include <memory>
#include <mutex>

#include "faults/ErrorReporter.h"
#include "faults/FaultTranslator.h"
#include "faults/HttpReportChannel.h"
#include "faults/PendingReports.h"
#include "settings/BuildSettings.h"

namespace vocari {
namespace {

std::mutex g_senderMutex;                     // guards g_sender
std::shared_ptr<HttpReportChannel> g_sender;  // any thread, under g_senderMutex

// Returns a copy of the pointer, so a caller can use the channel outside the lock even while
// stopErrorReporting clears g_sender.
std::shared_ptr<HttpReportChannel> sender() {
    std::lock_guard lock(g_senderMutex);
    return g_sender;
}

}  // namespace

void startErrorReporting() {
    FaultTranslator::install(pendingReportDirectory());
    // Set on every call, before the check that stops a second call from creating a second channel.
    FaultTranslator::setBeforeExit([] { flushReports(HttpReportChannel::kShutdownGrace); });
    {
        std::lock_guard lock(g_senderMutex);
        if (g_sender) return;
        HttpReportChannel::Options options;
        options.host = settings::reportHost();
        options.spillDirectory = pendingReportDirectory();
        g_sender = std::make_shared<HttpReportChannel>(options);
        setReportChannel(g_sender);
    }
    sendPendingReports(pendingReportDirectory());
}

bool flushReports(std::chrono::milliseconds timeout) {
    const std::shared_ptr<HttpReportChannel> channel = sender();
    return channel ? channel->flush(timeout) : true;
}

void stopErrorReporting() {
    std::shared_ptr<HttpReportChannel> channel;
    {
        std::lock_guard lock(g_senderMutex);
        channel.swap(g_sender);
    }
    if (!channel) return;
    // Only the channel we installed is taken down; a test's own channel stays.
    std::shared_ptr<ReportChannel> current = setReportChannel(nullptr);
    // setReportChannel returns the channel it replaced, and putting that back undoes the clear
    // when a different channel was set.
    if (current != channel) setReportChannel(current);
    // The destructor runs here only when no other thread still holds a copy taken through
    // sender().
    channel.reset();  // the destructor gives pending reports their grace time
}

int runGuarded(const std::function<int()>& body) {
    // The translator comes first, so that even the earliest start-up code is guarded.
    FaultTranslator::install(pendingReportDirectory());
    // caught stays true on every exception path, so result stays -1 and the reports are flushed
    // only then.
    bool caught = true;
    int result = -1;
    try {
        FaultTranslator::Scope translate;
        result = body();
        caught = false;
    } catch (const std::exception& e) {
        reportError(VOCARI_POSITION("Management.cpp", 347), e.what());
    } catch (const CSeException& e) {
        reportSeException(VOCARI_POSITION("Management.cpp", 351), e);
    } catch (const CException& e) {
        reportCException(VOCARI_POSITION("Management.cpp", 356), e);
    } catch (...) {
        reportError(VOCARI_POSITION("Management.cpp", 361), "AfxWinMain other exception");
    }
    if (caught) flushReports(HttpReportChannel::kShutdownGrace);
    return result;
}

}  // namespace vocari
