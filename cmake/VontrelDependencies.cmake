# Every outside library the project uses, found once here so that each
# folder's CMakeLists only names imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(Boost 1.81 REQUIRED)
# Boost.Asio and Beast are compiled once, in src/platform/asio/; everything
# that sees Boost's headers sees only their declarations and links
# vontrel_platform_asio for the definitions.
set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(pugixml REQUIRED)
find_package(Cups REQUIRED)
find_package(Fontconfig REQUIRED)
pkg_check_modules(PCSCLITE REQUIRED IMPORTED_TARGET libpcsclite)

# The fuzz build's folders (scripts/fuzz) use none of these, and finding them
# (test compiles, pkg-config runs) took half of its configure's processor
# time. A folder of that build that comes to need one fails its configure
# with the target not found.
if(NOT (VONTREL_FUZZ AND VONTREL_FOLDERS))
  find_package(CURL REQUIRED)
  find_package(LibLZMA REQUIRED)
  find_package(EXPAT REQUIRED)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
  pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
  pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1)
  # The X server's own monitor list (RandR 1.5), also of monitors without an output.
  pkg_check_modules(XRANDR IMPORTED_TARGET xrandr x11)
endif()

if(VONTREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # The system's Python, for the tests that run Python: it holds the Debian
  # packages they use (openpyxl), and it starts at once where a version
  # manager's shim comes first on the path.
  find_program(VONTREL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
endif()
if(VONTREL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
