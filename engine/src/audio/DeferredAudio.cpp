#include "audio/DeferredAudio.h"

#include <sys/resource.h>
#include <unistd.h>

namespace vocari::audio {

DeferredAudio::DeferredAudio(Factory factory)
    : maker_([this, factory = std::move(factory)] {
          // Nobody needs the list before the first call or a look at the options, while
          // the program starting beside it is drawing its first window: it yields to that
          // work on a busy machine. Only this thread is lowered; the sound streams are
          // opened later from the engine's own threads.
          setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
          backend_ = factory();
      }) {}

DeferredAudio::~DeferredAudio() { ready(); }

AudioBackend& DeferredAudio::ready() const {
    std::call_once(joined_, [this] { maker_.join(); });
    return *backend_;
}

}  // namespace vocari::audio
