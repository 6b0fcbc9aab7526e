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

# Where an installed program finds its engine: a private folder, named relative to the
# program's own folder so that the installed tree can be moved or unpacked anywhere.
include(GNUInstallDirs)
set(VOCARI_INSTALL_ENGINE_DIR "lib/vocari" CACHE STRING "Private folder of the engine library, under the prefix")
file(RELATIVE_PATH VOCARI_ENGINE_DIR_FROM_PROGRAM "/prefix/${CMAKE_INSTALL_BINDIR}"
     "/prefix/${VOCARI_INSTALL_ENGINE_DIR}")

# Names the desktop entry, the icon in the icon theme and the AppStream component: the
# reverse of the product's domain, so a desktop can tell our files from anyone else's.
set(VOCARI_APP_ID "example.vocari.Vocari" CACHE STRING "Desktop application id (reverse DNS)")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildConfig.h.in ${CMAKE_BINARY_DIR}/generated/vocari/BuildConfig.h @ONLY)
