#pragma once

#include <string>

namespace vocari::iax {

class Call;

// What a call tells its owner. Called on the owner's thread, inside Call's methods.
class CallObserver {
  public:
    virtual ~CallObserver() = default;
    virtual void callStateChanged(const Call& call) = 0;
    // type: the engine's text event subtypes
    virtual void callText(const Call& call, int type, const std::string& text) = 0;
    // type: 1 URL, 2 load complete, 3 link URL, 4 link reject, 5 unlink
    virtual void callUrl(const Call& call, int type, const std::string& url) = 0;
};

}  // namespace vocari::iax
