#pragma once

#include <memory>
#include <string>

#include "UserStore.h"
#include "iax/IaxServer.h"
#include "vocari/iaxc.h"

namespace vocari::bench {

// The local IAX2 server with one user, and the engine started beside it; number 201
// echoes what it hears. `audio` is the engine's backend (iaxc_initialize's: 2 files,
// 1 sound devices).
struct EchoWorld {
    testbed::UserStore users;
    std::unique_ptr<testbed::IaxServer> server;
    bool up = false;

    EchoWorld(double lossPercent, int jitterMs, int audio = 2) {
        testbed::UserStore::User user;
        user.number = "100";
        users.add(user);
        users.setDerivedSecret("100", "secret");
        testbed::IaxServer::Options options;
        options.lossPercent = lossPercent;
        options.jitterMs = jitterMs;
        server = std::make_unique<testbed::IaxServer>(users, options);
        up = server->start() && iaxc_initialize(audio, 1) == 0;
    }
    ~EchoWorld() {
        iaxc_shutdown();
        server->stop();
    }
    EchoWorld(const EchoWorld&) = delete;
    EchoWorld& operator=(const EchoWorld&) = delete;

    std::string echoNumber() const {
        return "100:secret@127.0.0.1:" + std::to_string(server->port()) + "/201";
    }
};

}  // namespace vocari::bench
