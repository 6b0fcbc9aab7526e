// Starts the fault handling the way the program does, then ends on a worker thread:
// "fault" with an invalid write, "throw" with an exception that nothing catches,
// "overflow" by running out of stack.
#include <pthread.h>

#include <stdexcept>
#include <string_view>
#include <thread>

#include "FaultHelpers.h"
#include "faults/ErrorReporter.h"
#include "faults/FaultTranslator.h"
#include "faults/PendingReports.h"

int main(int argc, char** argv) {
    const std::string_view how = argc > 1 ? argv[1] : "fault";
    vocari::FaultTranslator::install(vocari::pendingReportDirectory());
    vocari::FaultTranslator::Scope mainThreadOnly;
    vocari::setReportUserNumber(31337);  // the next start must send the report as this user's
    std::thread worker([how] {
        pthread_setname_np(pthread_self(), "worker");
        vocari::FaultTranslator::prepareThread();
        if (how == "throw") throw std::runtime_error("lost on a thread");
        if (how == "overflow") vocari::test::recurseForever(0);
        vocari::test::writeTo(0x20);
    });
    worker.join();
    return 0;
}
