# The hosts and the service constant the program is built for. Each host can be
# overridden at run time by an environment variable of the same name, which the
# demo and the tests use to point the program at the local servers.
set(VOCARI_ACCOUNT_HOST "konto.vocari.example" CACHE STRING "Account web service host (HTTPS)")
set(VOCARI_VOIP_HOST "voip.vocari.example" CACHE STRING "VoIP (IAX2) server host")
set(VOCARI_REPORT_HOST "raporty.vocari.example" CACHE STRING "Report server host (HTTP)")
set(VOCARI_BANNER_BASE "http://reklama.vocari.example" CACHE STRING "Banner server base address")
set(VOCARI_HOME_PAGE "https://www.vocari.example/" CACHE STRING "Product home page")
set(VOCARI_CLIENT_TAG "c7a1f0e2b94d3865aa10f3e7d25c6b98"
    CACHE STRING "Client tag agreed with the account service (32 ASCII characters)")

string(LENGTH "${VOCARI_CLIENT_TAG}" _tag_length)
if(NOT _tag_length EQUAL 32)
  message(FATAL_ERROR "VOCARI_CLIENT_TAG must have exactly 32 characters")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildConfig.h.in ${CMAKE_BINARY_DIR}/generated/vocari/BuildConfig.h @ONLY)
