#pragma once

#include <memory>
#include <string>

struct x509_store_st;

namespace vocari {

// The authorities a TLS request verifies the service against: the system's, from where
// libcurl itself would read them, and the one extra authority a setting may name.
// Reading the system's bundle (some hundred and fifty certificates) is most of the cost
// of a first request, so the login has it read while its fixed waits run.
using TrustStore = std::shared_ptr<x509_store_st>;

// Starts reading the store for `extraCaFile` on a thread of its own, unless it is read
// or being read already. Any thread.
void prepareTrustStore(const std::string& extraCaFile);

// The store for `extraCaFile`, waiting for a read under way or reading it now; null when
// the extra authority cannot be read. Stays valid for its holder when another file is
// asked for later. Any thread.
TrustStore trustStore(const std::string& extraCaFile);

}  // namespace vocari
