/*
 * Resolves each host from the environment first and from the compiled-in value second. The extra
 * CA file defaults to empty, and clientTag has no override.
 */
#include "settings/BuildSettings.h"

#include <cstdlib>

#include "vocari/BuildConfig.h"

namespace vocari::settings {
namespace {

std::string overridable(const char* variable, const char* compiledIn) {
    const char* value = std::getenv(variable);
    // An empty variable counts as unset, so VOCARI_VOIP_HOST= still yields the compiled-in host.
    return value && *value ? value : compiledIn;
}

}  // namespace

std::string accountHost() { return overridable("VOCARI_ACCOUNT_HOST", build::kAccountHost); }
std::string voipHost() { return overridable("VOCARI_VOIP_HOST", build::kVoipHost); }
std::string reportHost() { return overridable("VOCARI_REPORT_HOST", build::kReportHost); }
std::string bannerBase() { return overridable("VOCARI_BANNER_BASE", build::kBannerBase); }
std::string homePage() { return overridable("VOCARI_HOME_PAGE", build::kHomePage); }
std::string extraCaFile() { return overridable("VOCARI_CA_FILE", ""); }
std::string clientTag() { return build::kClientTag; }

}  // namespace vocari::settings
