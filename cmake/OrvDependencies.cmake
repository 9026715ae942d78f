# Every dependency comes from a Debian package; found through CMake config files or pkg-config.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(Boost 1.74 REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
# The strict reader behind the partial reads of JSON on the hot paths (header only).
pkg_check_modules(RAPIDJSON REQUIRED IMPORTED_TARGET RapidJSON)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
pkg_check_modules(ZMQ REQUIRED IMPORTED_TARGET libzmq)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The metrics: prometheus-cpp's registry and text format, served by
# cpp-httplib; readiness and the watchdog through libsystemd.
find_package(prometheus-cpp REQUIRED COMPONENTS core)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
