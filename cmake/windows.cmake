# The Windows build: the platform forms below the window and their tests.
# Debian has no mingw build of GTK, WebKit, ICU or Brotli, so the window,
# the URL parser (its IDNA) and the embedded pages' decoding stay out.
find_package(Threads REQUIRED)

# nlohmann/json is headers only; reach them without the Linux system headers
# that sit beside them.
set(kp_json_include ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${kp_json_include})
file(CREATE_LINK /usr/include/nlohmann ${kp_json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${kp_json_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# Windows 10 APIs (handle lists, thread names, named-pipe client ids).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)

add_subdirectory(src/framework)

add_library(kp_updates_backup STATIC src/updates/backup.cpp)
target_link_libraries(kp_updates_backup PUBLIC kp_framework_core)

add_library(kp_shell_entry STATIC src/main/entry.cpp)
target_link_libraries(kp_shell_entry PUBLIC kp_framework_core)

enable_testing()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)
add_subdirectory(tests/platform)
add_subdirectory(tests/windows)
