// Starts the fault handling the way the program does, then faults on a worker thread.
#include <pthread.h>

#include <thread>

#include "FaultHelpers.h"
#include "faults/FaultTranslator.h"
#include "faults/PendingReports.h"

int main() {
    vocari::FaultTranslator::install(vocari::pendingReportDirectory());
    vocari::FaultTranslator::Scope mainThreadOnly;
    std::thread worker([] {
        pthread_setname_np(pthread_self(), "worker");
        vocari::test::writeTo(0x20);
    });
    worker.join();
    return 0;
}
