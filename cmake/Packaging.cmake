# `cpack -G DEB`: one package, zentu-bench, holding everything Install.cmake
# installs, the header and the libZentu.so link included, so that whoever writes
# a stand-in library has the interface at hand. Configure with
# -DCMAKE_INSTALL_PREFIX=/usr so the library lands in Debian's multiarch directory.
set(CPACK_PACKAGE_NAME zentu-bench)
set(CPACK_PACKAGE_VENDOR "Zentu bench team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test bench for the Zentu telephone-line interface")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "A one-window Qt program with which a technician exercises a Zentu device on a"
    "serial port: connect, query and set the device, dial, send raw commands and"
    "see the events it reports. Comes with zentu-sim, a simulated device on a"
    "pseudo-terminal, and libZentu.so.1, the device library the bench calls.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zentu bench team <zentu-bench@maintainers.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends from the shared libraries the binaries link (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
