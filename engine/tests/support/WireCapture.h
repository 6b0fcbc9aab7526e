#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// tshark capturing one UDP port on loopback and decoding it as IAX2: a tool we did not
// write decides whether the engine's frames are well formed.
namespace vocari::test {

// The tshark program, or empty when it is not installed.
std::string findTshark();
std::string readFile(const std::string& path);

// A running capture of one UDP port, stopped like Ctrl-C.
class Capture {
  public:
    Capture(std::string tshark, uint16_t port, std::string dir);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Fails the test unless tshark reports that it is capturing.
    void start();
    void stop();
    // One row per frame: the requested fields.
    std::vector<std::vector<std::string>> decode(const std::vector<std::string>& fields) const;

  private:
    // Sends a datagram to the probe port until the capture shows it; false when it
    // never does.
    bool probe();
    int probesSeen() const;

    std::string tshark_;
    uint16_t port_;
    std::string file_, log_;
    pid_t pid_ = -1;
    int probe_ = -1;
    uint16_t probePort_ = 0;
};

}  // namespace vocari::test
