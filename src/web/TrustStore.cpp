#include "web/TrustStore.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <future>
#include <mutex>

namespace vocari {
namespace {

TrustStore readStore(const std::string& extraCaFile) {
    TrustStore store(X509_STORE_new(), X509_STORE_free);
    if (!store) return nullptr;
    // The defaults libcurl was built with, so the program trusts what libcurl would.
    const char* bundle = nullptr;
    const char* folder = nullptr;
    if (CURL* curl = curl_easy_init()) {
        curl_easy_getinfo(curl, CURLINFO_CAINFO, &bundle);
        curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder);
        // The bundle is read whole now; the folder is looked up lazily, by hash.
        if (bundle) X509_STORE_load_file(store.get(), bundle);
        if (folder) X509_STORE_load_path(store.get(), folder);
        curl_easy_cleanup(curl);
    }
    if (!extraCaFile.empty() && X509_STORE_load_file(store.get(), extraCaFile.c_str()) != 1)
        return nullptr;
    // As libcurl sets its own store: a trusted intermediate ends the chain.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

struct StoreCache {
    StoreCache() {
        // OpenSSL's own clean-up at exit must come after this cache's: initialised first,
        // it is torn down last.
        OPENSSL_init_ssl(0, nullptr);
    }
    ~StoreCache() {
        // A read still under way ends before OpenSSL is cleaned up.
        if (store.valid()) store.wait();
    }
    StoreCache(const StoreCache&) = delete;
    StoreCache& operator=(const StoreCache&) = delete;

    std::mutex mutex;  // guards the two fields below
    std::string extraCaFile;
    std::shared_future<TrustStore> store;  // for extraCaFile; invalid before the first ask
};

StoreCache& cache() {
    static StoreCache instance;
    return instance;
}

std::shared_future<TrustStore> startRead(StoreCache& c, const std::string& extraCaFile) {
    std::lock_guard lock(c.mutex);
    if (!c.store.valid() || c.extraCaFile != extraCaFile) {
        c.extraCaFile = extraCaFile;
        c.store = std::async(std::launch::async, readStore, extraCaFile).share();
    }
    return c.store;
}

}  // namespace

void prepareTrustStore(const std::string& extraCaFile) { startRead(cache(), extraCaFile); }

TrustStore trustStore(const std::string& extraCaFile) {
    auto& c = cache();
    std::shared_future<TrustStore> read = startRead(c, extraCaFile);
    TrustStore store = read.get();
    if (!store) {
        // The file may be there by the next request: a failed read is not kept.
        std::lock_guard lock(c.mutex);
        if (c.store.valid() && c.extraCaFile == extraCaFile) c.store = {};
    }
    return store;
}

}  // namespace vocari
