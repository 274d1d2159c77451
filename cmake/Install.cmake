# What `cmake --install` and the Debian package put on a workbench machine:
# the two programs, the device library with its header, the menu entry, the
# icon and the manual pages. Nothing else of the tree installs.
include(GNUInstallDirs)

install(TARGETS zentu-bench zentu-sim
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(TARGETS Zentu
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
            NAMELINK_COMPONENT Development)
install(FILES device/include/Zentu.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

# The bench finds libZentu.so.1 beside it in any prefix, without LD_LIBRARY_PATH.
# The linker writes it as RUNPATH, which LD_LIBRARY_PATH overrides: a stand-in
# library put first there still wins.
file(RELATIVE_PATH zentu_bin_to_lib
    /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(zentu-bench PROPERTIES
    INSTALL_RPATH "\$ORIGIN/${zentu_bin_to_lib}")
# The simulator and the library need only system libraries: no search path of
# their own (qt_standard_project_setup gives every target one).
set_target_properties(zentu-sim Zentu PROPERTIES INSTALL_RPATH "")

install(FILES app/zentu-bench.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Runtime)
install(FILES app/zentu-bench.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT Runtime)

# Manual pages go in compressed, as man-db and Debian expect them.
find_program(ZENTU_GZIP gzip REQUIRED)
set(zentu_man_pages "")
foreach(page zentu-bench.1 zentu-sim.1)
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${page})
    set(packed ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${packed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        # -n: no name or time stamp inside, so the package is the same on every build.
        COMMAND ${ZENTU_GZIP} -9 -n -c ${source} > ${packed}
        DEPENDS ${source}
        VERBATIM)
    list(APPEND zentu_man_pages ${packed})
endforeach()
add_custom_target(zentu_man_pages ALL DEPENDS ${zentu_man_pages})
install(FILES ${zentu_man_pages}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
