# `cpack -G DEB`: one Debian package per install component (cmake/Install.cmake):
# zentu-bench, libzentu1 and libzentu-dev. Configure with
# -DCMAKE_INSTALL_PREFIX=/usr so the library lands in Debian's multiarch directory.
set(CPACK_PACKAGE_VENDOR "Zentu bench team")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${zentu_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zentu bench team <zentu-bench@maintainers.invalid>")
set(CPACK_DEBIAN_PACKAGE_SOURCE zentu-bench)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends from the shared libraries the binaries link (dpkg-shlibdeps, from
# dpkg-dev); our own library is found in the build tree and named through the
# component dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/device)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
foreach(component IN LISTS zentu_components)
    string(TOUPPER ${component} COMPONENT)
    set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${zentu_package_${component}})
endforeach()

set(CPACK_DEBIAN_BENCH_PACKAGE_SECTION comm)
# libpq is loaded only when a server is named, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_BENCH_PACKAGE_DEPENDS "libpq5")
# Wayland's platform plugin, and Qt's own texts in the system's language.
set(CPACK_DEBIAN_BENCH_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# shlibs, so that what links libZentu.so.1 depends on this package. Written
# here rather than by CPack, which would also ask the dialog module, a private
# plugin with no soname, for one. ldconfig runs by trigger (CPack's own
# maintainer scripts call it too: see docs/maintaining.md).
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/shlibs.in ${PROJECT_BINARY_DIR}/debian/shlibs @ONLY)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/triggers ${PROJECT_BINARY_DIR}/debian/shlibs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)

# The first line is the summary.
string(JOIN "\n" CPACK_DEBIAN_BENCH_DESCRIPTION
    "test bench for the Zentu telephone-line interface"
    "A one-window Qt program with which a technician exercises a Zentu device on a"
    "serial port: connect, query and set the device, dial, send raw commands and"
    "see the events it reports. Comes with zentu-sim, a simulated device on a"
    "pseudo-terminal.")
string(JOIN "\n" CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "device library of the Zentu test bench"
    "libZentu.so.1 drives a Zentu telephone-line interface on a serial line"
    "through seventeen C functions: connect, query and set the device, dial,"
    "send raw commands and fetch the events the device reports.")
string(JOIN "\n" CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "development files of the Zentu device library"
    "The header Zentu.h and the libZentu.so link, for building programs against"
    "the library, or another library of the same seventeen functions.")

include(CPack)

cpack_add_component(Bench DEPENDS Library)
cpack_add_component(Library)
cpack_add_component(Development DEPENDS Library)

