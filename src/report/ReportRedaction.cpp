/*
 * Masks report text in two passes. First each registered secret is replaced literally, then long
 * token-like runs are cut down. addReportSecret fills a shared list under a mutex, and the first
 * pass reads that list, so a secret registered on any thread applies to every later redaction.
 */
#include "report/ReportRedaction.h"

#include <mutex>
#include <vector>

namespace vocari {
namespace {

constexpr size_t kMinRun = 24;
constexpr size_t kKept = 4;
constexpr size_t kMinSecret = 6;

std::mutex g_secretsMutex;           // guards g_secrets
std::vector<std::string> g_secrets;  // any thread, under g_secretsMutex

bool isTokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

std::string replaceSecrets(std::string text) {
    std::lock_guard lock(g_secretsMutex);
    for (const std::string& secret : g_secrets) {
        for (size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + 8)) {
            text.replace(at, secret.size(), "[secret]");
        }
    }
    return text;
}

}  // namespace

void addReportSecret(const std::string& secret) {
    if (secret.size() < kMinSecret) return;
    std::lock_guard lock(g_secretsMutex);
    for (const std::string& known : g_secrets) {
        if (known == secret) return;
    }
    g_secrets.push_back(secret);
}

std::string redactSecrets(std::string_view input) {
    const std::string text = replaceSecrets(std::string(input));
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (!isTokenChar(text[i])) {
            out += text[i++];
            continue;
        }
        size_t end = i;
        bool digit = false;
        while (end < text.size() && isTokenChar(text[end])) {
            digit = digit || (text[end] >= '0' && text[end] <= '9');
            ++end;
        }
        // Base64 fill belongs to the run.
        while (end < text.size() && text[end] == '=') ++end;
        const size_t length = end - i;
        // Example: the 27-character run "abcdefghijklmnopqrstuvwxyz1" has a digit and reaches 24,
        // so it becomes "abcd[+23]". Thirty letters without a digit pass unchanged.
        if (length >= kMinRun && digit) {
            out.append(text, i, kKept);
            out += "[+" + std::to_string(length - kKept) + "]";
        } else {
            out.append(text, i, length);
        }
        i = end;
    }
    return out;
}

}  // namespace vocari
