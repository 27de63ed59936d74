# The interface in headless chromium against the headless application (and the stand-in
# core); screenshots land in test-output.
add_test(NAME e2e/shell_bridge COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/bridge.e2e.mjs
                                       $<TARGET_FILE:tarnwick>)
set_tests_properties(e2e/shell_bridge PROPERTIES LABELS e2e TIMEOUT 120)

# The frame in both themes.
add_test(NAME e2e/ui_frame COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/frame.e2e.mjs
                                   $<TARGET_FILE:tarnwick> ${CMAKE_BINARY_DIR}/test-output
                                   $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/ui_frame PROPERTIES LABELS e2e TIMEOUT 120)

# The profiles page against a local subscription server; the three-profile screenshot.
add_test(NAME e2e/ui_profiles COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/profiles.e2e.mjs
                                      $<TARGET_FILE:tarnwick> ${CMAKE_BINARY_DIR}/test-output
                                      $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/ui_profiles PROPERTIES LABELS e2e TIMEOUT 300)

# Core-API plugin commands called from the page through the bridge.
add_test(NAME e2e/plugin_core_api
         COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/plugin.e2e.mjs $<TARGET_FILE:tarnwick>
                 $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/plugin_core_api PROPERTIES LABELS e2e TIMEOUT 120)

# The settings page: the system proxy in GSettings, PAC, the guard, the search, and the
# service prompts against the stand-in service, installer and elevation tool.
add_test(NAME e2e/ui_settings
         COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/settings.e2e.mjs $<TARGET_FILE:tarnwick>
                 ${CMAKE_BINARY_DIR}/test-output $<TARGET_FILE:standin-core>
                 $<TARGET_FILE:standin-service> $<TARGET_FILE:standin-service-install>
                 $<TARGET_FILE:standin-service-uninstall> $<TARGET_FILE:standin-elevate>)
set_tests_properties(e2e/ui_settings PROPERTIES LABELS e2e TIMEOUT 300)

# The proxies page: node selection, delay tests, the provider dialog and the chain mode.
add_test(NAME e2e/ui_proxies COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/proxies.e2e.mjs
                                     $<TARGET_FILE:tarnwick> ${CMAKE_BINARY_DIR}/test-output
                                     $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/ui_proxies PROPERTIES LABELS e2e TIMEOUT 180)

# A subscription whose region groups pick their nodes with Go regular expressions, imported
# from a local server and shown on the proxies page.
add_test(NAME e2e/ui_subscription_filters
         COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/subscription-filters.e2e.mjs
                 $<TARGET_FILE:tarnwick> ${CMAKE_BINARY_DIR}/test-output $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/ui_subscription_filters PROPERTIES LABELS e2e TIMEOUT 180)

# The home page with the stand-in core as sidecar and a local geolocation service; both
# themes' screenshots.
add_test(NAME e2e/ui_home COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/home.e2e.mjs
                                  $<TARGET_FILE:tarnwick> ${CMAKE_BINARY_DIR}/test-output
                                  $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/ui_home PROPERTIES LABELS e2e TIMEOUT 180)

# The settings page's core section: ports, the core variant, DNS and the controller secret
# against the stand-in core as sidecar; both themes' screenshots.
add_test(NAME e2e/ui_settings_core
         COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/settings-core.e2e.mjs $<TARGET_FILE:tarnwick>
                 ${CMAKE_BINARY_DIR}/test-output $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/ui_settings_core PROPERTIES LABELS e2e TIMEOUT 240)

# The connections, rules and logs pages with the stand-in core streaming connections and
# logs and serving the loaded rules and rule providers; both themes' screenshots.
add_test(NAME e2e/ui_connections COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/connections.e2e.mjs
                                         $<TARGET_FILE:tarnwick> ${CMAKE_BINARY_DIR}/test-output
                                         $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/ui_connections PROPERTIES LABELS e2e TIMEOUT 180)

# The test page's media-unlock checks, the home page's website tests, and the account page
# with the trial start-up against the stand-in trial service.
add_test(NAME e2e/ui_unlock COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/unlock.e2e.mjs
                                    $<TARGET_FILE:tarnwick> ${CMAKE_BINARY_DIR}/test-output
                                    $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/ui_unlock PROPERTIES LABELS e2e TIMEOUT 240)

# The settings page's application section: language, theme, hotkeys, local and WebDAV
# backups (a private apache), the update dialog against a local release server.
add_test(NAME e2e/ui_app_settings COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/app-settings.e2e.mjs
                                          $<TARGET_FILE:tarnwick> ${CMAKE_BINARY_DIR}/test-output
                                          $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/ui_app_settings PROPERTIES LABELS e2e TIMEOUT 240)

# The home and settings pages in Arabic, German and Japanese.
add_test(NAME e2e/ui_languages COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/languages.e2e.mjs
                                       $<TARGET_FILE:tarnwick> ${CMAKE_BINARY_DIR}/test-output
                                       $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/ui_languages PROPERTIES LABELS e2e TIMEOUT 180)

# The backend's own import into a fresh home: the new current profile runs in the core at once.
add_test(NAME e2e/import_first_profile COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/import.e2e.mjs
                                               $<TARGET_FILE:tarnwick> $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/import_first_profile PROPERTIES LABELS e2e TIMEOUT 120)

# Remote icons shown from the icon cache offline, and the tray icon previews, through the
# page's local-file route.
add_test(NAME e2e/ui_icons COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/icons.e2e.mjs
                                   $<TARGET_FILE:tarnwick> ${CMAKE_BINARY_DIR}/test-output
                                   $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/ui_icons PROPERTIES LABELS e2e TIMEOUT 180)

# The plugins' page scripts: Notification, alert, confirm and outside links in the page.
add_test(NAME e2e/page_scripts COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/page-scripts.e2e.mjs
                                       $<TARGET_FILE:tarnwick>)
set_tests_properties(e2e/page_scripts PROPERTIES LABELS e2e TIMEOUT 120)

# The settings' code editors typed into, saved and reopened; sanitised release notes; the
# proxies page, the connections table and the navigation without overlaps; screenshots.
add_test(NAME e2e/ui_editors COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/editors.e2e.mjs
                                     $<TARGET_FILE:tarnwick> ${CMAKE_BINARY_DIR}/test-output
                                     $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/ui_editors PROPERTIES LABELS e2e TIMEOUT 240)

# In a run against a real core, a script that needs the stand-in's own controls ends with 77.
get_property(_tw_e2e_tests DIRECTORY PROPERTY TESTS)
foreach(_tw_test IN LISTS _tw_e2e_tests)
  if(_tw_test MATCHES "^e2e/")
    set_tests_properties(${_tw_test} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endforeach()
# The skip itself: a stand-in script run as if against a real core says why and stops.
add_test(NAME e2e/real_core_skips_standin_scripts
         COMMAND ${TW_RUN_ISOLATED} ${CMAKE_COMMAND} -E env TARNWICK_REAL_CORE=$<TARGET_FILE:standin-core>
                 ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/plugin.e2e.mjs $<TARGET_FILE:tarnwick>
                 $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/real_core_skips_standin_scripts
                     PROPERTIES LABELS e2e TIMEOUT 60 PASS_REGULAR_EXPRESSION
                                "skipped with TARNWICK_REAL_CORE: it scripts the stand-in's replies")

# A page open through a 50,000-node import and switch keeps its bridge connection.
add_test(NAME e2e/busy_page COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/busy-page.e2e.mjs
                                    $<TARGET_FILE:tarnwick> $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/busy_page PROPERTIES LABELS e2e TIMEOUT 300)

