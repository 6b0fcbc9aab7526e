#pragma once

#include <string>

namespace vocari::settings {

// The hosts the program talks to. Each is compiled in and can be overridden by an
// environment variable of the same name (VOCARI_ACCOUNT_HOST, ...), which is how the
// demo and the tests point the program at the local servers. A host may carry a port.
std::string accountHost();
std::string voipHost();
std::string reportHost();
std::string bannerBase();
std::string homePage();
// One extra certificate authority to trust (a PEM file), or empty.
std::string extraCaFile();
// The 32-character constant the account service expects in hello and answer requests.
std::string clientTag();

}  // namespace vocari::settings
