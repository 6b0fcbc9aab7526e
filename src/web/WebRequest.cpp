#include "web/WebRequest.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "report/Report.h"
#include "settings/BuildSettings.h"
#include "web/NetworkReach.h"
#include "web/TrustStore.h"
#include "web/UrlParts.h"

namespace vocari {
namespace {

constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTransferTimeoutSeconds = 60;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const char* schemeOf(ConnectionKind kind) {
    switch (kind) {
        case ConnectionKind::Ftp:
            return "ftp://";
        case ConnectionKind::Http:
            return "http://";
        case ConnectionKind::Https:
            break;
    }
    return "https://";
}

int defaultPort(ConnectionKind kind) {
    return kind == ConnectionKind::Ftp ? 21 : kind == ConnectionKind::Http ? 80 : 443;
}

// Hands the prepared authorities to the TLS context libcurl is about to use, in place of
// reading the system's bundle for each new connection.
CURLcode useTrustStore(CURL*, void* sslContext, void* store) {
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

size_t collectBody(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    const size_t bytes = size * count;
    if (body->size() + bytes > WebRequest::kMaxBody) return 0;  // aborts the transfer
    body->append(data, bytes);
    return bytes;
}

}  // namespace

struct WebRequest::Session {
    CURL* curl = nullptr;
    std::string caFile;
    ~Session() {
        if (curl) curl_easy_cleanup(curl);
    }
};

WebRequest::WebRequest() { initCurlOnce(); }
WebRequest::~WebRequest() = default;

std::string WebRequest::errorLine(ConnectionKind kind, std::string_view host, int port,
                                  std::string_view path, std::string_view failure, int code) {
    std::string line = "[ ";
    line += schemeOf(kind);
    line += host;
    line += ':';
    line += std::to_string(port);
    line += path;
    line += " ] ";
    line += failure;
    char description[512];
    std::snprintf(description, sizeof description, " Descrition:'[%d, 0x%08x] %s'", code,
                  static_cast<unsigned>(code), curl_easy_strerror(static_cast<CURLcode>(code)));
    line += description;
    return line;
}

bool WebRequest::open(std::string_view url, std::string_view user, std::string_view password,
                      std::string_view agent) {
    const UrlParts parts = splitUrl(url);
    const std::string_view scheme = parts.scheme;
    bool known = true;
    ConnectionKind kind = ConnectionKind::Https;
    if (scheme.starts_with("https"))
        kind = ConnectionKind::Https;
    else if (scheme.starts_with("http"))
        kind = ConnectionKind::Http;
    else if (scheme.starts_with("ftp"))
        kind = ConnectionKind::Ftp;
    else
        known = false;

    auto fail = [&](std::string_view failure, int code) {
        session_.reset();
        closeRequest();
        reportError(VOCARI_POSITION("w3c.cpp", 56),
                    errorLine(kind, parts.host, parts.port, {}, failure, code));
        return false;
    };

    auto session = std::make_unique<Session>();
    session->curl = curl_easy_init();
    if (!session->curl) return fail("open internet failed...", CURLE_FAILED_INIT);
    if (!known) return fail("connect failed...", CURLE_UNSUPPORTED_PROTOCOL);
    // Whether the machine is on a network at all, without sending anything: the
    // service is reached only when the first request goes out.
    if (!networkReachable(parts.host)) return fail("connect failed...", CURLE_COULDNT_CONNECT);

    lastPath_ = parts.path;
    host_ = parts.host;
    port_ = parts.port == 0 ? defaultPort(kind) : parts.port;
    kind_ = kind;
    user_ = !user.empty() ? std::string(user) : parts.user;
    password_ = !password.empty() ? std::string(password) : parts.password;
    agent_ = std::string(agent);
    session->caFile = settings::extraCaFile();
    session_ = std::move(session);
    closeRequest();
    fields_.clear();
    return true;
}

void WebRequest::clearFields() { fields_.clear(); }

void WebRequest::addField(std::string_view name, std::string_view value) {
    fields_.push_back({std::string(name), std::string(value)});
}

void WebRequest::reportRequestFailure(std::string_view path, std::string_view failure) {
    closeRequest();
    reportError(VOCARI_POSITION("w3c.cpp", 102),
                errorLine(kind_, host_, port_, path, failure, lastError_));
}

void WebRequest::closeRequest() {
    request_ = Request::None;
    body_.clear();
    bodyOffset_ = 0;
    bodyError_ = CURLE_OK;
}

bool WebRequest::post(std::string_view path) {
    closeRequest();
    if (!session_) {
        reportRequestFailure(path, "handle not opened...");
        return false;
    }
    try {
        CURL* curl = session_->curl;
        curl_easy_reset(curl);

        // The request always goes over TLS, whatever the scheme the service was opened with.
        std::string target = "https://" + host_ + ":" + std::to_string(port_) + std::string(path);
        const std::string body = formBody(fields_);
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, "Accept: */*");
        headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
        // HTTP/1.0 closes the connection after each answer unless asked otherwise; the
        // login's posts follow one another, and a service that keeps the connection
        // spares each of them a new TLS handshake.
        headers = curl_slist_append(headers, "Connection: Keep-Alive");
        if (!headers) {
            lastError_ = CURLE_OUT_OF_MEMORY;
            reportRequestFailure(path, "additional header failed...");
            return false;
        }

        curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, agent_.c_str());
        if (!user_.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // The system's authorities and the extra one come from the prepared store alone;
        // libcurl reads no bundle of its own.
        const TrustStore trust = trustStore(session_->caFile);
        curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, useTrustStore);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, trust.get());
        // Redirects are followed without asking, but never from TLS down to plain
        // HTTP: the form carries credentials.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body_);

        const CURLcode result = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        lastError_ = result;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (result != CURLE_OK && status == 0) {
            // A send that fails (no route, refused, certificate not trusted) is no
            // fault of the client: the caller sees false and decides what to report.
            closeRequest();
            return false;
        }
        // The service answered. A failure while its body came in (the peer closed
        // early, TLS broke, the transfer limit ran out) is the read's: what arrived
        // before it is still handed out, then reading fails.
        request_ = Request::Reading;
        bodyError_ = result;
        lastPath_ = std::string(path);
        return true;
    } catch (...) {
        reportRequestFailure(path, "unknown exception...");
        return false;
    }
}

size_t WebRequest::read(char* buffer, size_t size) {
    if (request_ == Request::Finished) return 0;  // read to its end already: no fault
    if (request_ == Request::None) {
        reportRequestFailure(lastPath_, "connection failed...");
        return 0;
    }
    if (!buffer && size > 0) {
        reportRequestFailure(lastPath_, "response failed...");
        return 0;
    }
    const size_t count = std::min(size, body_.size() - bodyOffset_);
    if (count == 0 && bodyError_ != CURLE_OK) {
        lastError_ = bodyError_;
        reportRequestFailure(lastPath_, "response failed...");
        return 0;
    }
    if (count > 0) std::memcpy(buffer, body_.data() + bodyOffset_, count);
    bodyOffset_ += count;
    if (count == 0) request_ = Request::Finished;
    return count;
}

}  // namespace vocari
