#include "app/core/InstanceChannel.h"

#include "faults/FaultTranslator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>

#include "app/core/InstanceChannelOwner.h"
#include "app/core/PrivateRuntimeFolder.h"
#include "report/Report.h"

namespace vocari::app {
namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

InstanceChannel::~InstanceChannel() { close(); }

InstanceChannel::OpenResult InstanceChannel::open(const std::string& baseName,
                                                  std::string_view commandLine) {
    failure_.clear();
    auto folder = privateRuntimeFolder(&failure_);
    if (!folder) return OpenResult::Failed;
    // The base name becomes part of file names: nothing in it may leave the folder.
    if (baseName.empty() || baseName.find('/') != std::string::npos || baseName == "." ||
        baseName == "..") {
        failure_ = "niedozwolona nazwa kanału \"" + baseName + "\"";
        return OpenResult::Failed;
    }
    auto failed = [&](const std::string& what) {
        failure_ = what + " w folderze " + folder->string() + ": " + std::strerror(errno);
        close();
        return OpenResult::Failed;
    };
    if (!buffer_.create(*folder, baseName)) return failed("nie można utworzyć wspólnego bloku");

    // The pipe is opened before the ownership is decided: a later copy that finds the
    // owner lock taken can then always reach a reader, even while the first copy is still
    // starting its listener. Bytes written meanwhile wait in the pipe.
    eventFd_ = openPrivateFifo(*folder / (baseName + "-Event"), O_RDWR | O_NONBLOCK);
    ownerLockFd_ = openPrivateFile(*folder / (baseName + "-Event-Owner"));
    if (eventFd_ < 0 || ownerLockFd_ < 0) return failed("nie można utworzyć sygnału kanału");

    if (::flock(ownerLockFd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return failed("nie można zablokować kanału");
        closeFd(ownerLockFd_);
        buffer_.Write(commandLine);
        // The knock goes through our own end of the pipe, which is also a reading end,
        // so it can never raise SIGPIPE; the owner's end keeps the byte after we close.
        // A pipe that is full already holds a wake-up for the owner; that is enough.
        const char knock = 1;
        [[maybe_unused]] ssize_t ignored = ::write(eventFd_, &knock, 1);
        closeFd(eventFd_);
        return OpenResult::HandedOver;
    }

    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) return failed("nie można utworzyć zdarzenia zatrzymania");
    listener_ = std::thread([this] { listen(); });
    return OpenResult::First;
}

void InstanceChannel::close() {
    if (listener_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(stopFd_, &one, sizeof one);
        listener_.join();
    }
    closeFd(stopFd_);
    closeFd(eventFd_);
    // Released last: until here a later copy still finds this one as the owner.
    closeFd(ownerLockFd_);
}

void InstanceChannel::listen() {
    FaultTranslator::prepareThread();  // a stack overflow here still leaves a report
    for (;;) {
        pollfd waits[2] = {{eventFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents != 0) return;
        if ((waits[0].revents & POLLIN) == 0) continue;

        // Several copies may have knocked since the last wake-up; the slot holds the
        // latest text, so one delivery answers them all.
        char drained[64];
        while (::read(eventFd_, drained, sizeof drained) > 0) {
        }
        if (owner_ == nullptr) continue;
        // Whatever the application does with the text must not end the listener (or, by
        // escaping the thread, the program): the fault is reported and the next copy is
        // still heard.
        try {
            owner_->OnSecondInstance(buffer_.Read());
        } catch (const std::exception& error) {
            reportException(VOCARI_POSITION("InstanceChannel.cpp", __LINE__), error.what());
        } catch (...) {
            reportException(VOCARI_POSITION("InstanceChannel.cpp", __LINE__), "unknown exception");
        }
    }
}

}  // namespace vocari::app
