# What `cmake --install` and the Debian packages put on a workbench machine,
# by install component, one Debian package each (cmake/Packaging.cmake):
#   Bench        zentu-bench   the programs, the menu entries, the icon, manual pages
#   Library      libzentu1     libZentu.so.1
#   Development  libzentu-dev  Zentu.h and the libZentu.so link
# Nothing else of the tree installs.
include(GNUInstallDirs)

set(zentu_components Bench Library Development)
set(zentu_package_Bench zentu-bench)
set(zentu_package_Library libzentu1)
set(zentu_package_Development libzentu-dev)

install(TARGETS zentu-bench zentu-run zentu-station zentu-sim zentu-board
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Bench)
# The runner's worker and its report's program are no commands of their own:
# they go where programs' helpers go.
install(TARGETS zentu-worker zentu-report
    RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/zentu COMPONENT Bench)
install(TARGETS Zentu
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library
            NAMELINK_COMPONENT Development)
install(FILES device/include/Zentu.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

# The bench and the runner find libZentu.so.1 beside them in any prefix, without LD_LIBRARY_PATH.
# The linker writes it as RUNPATH, which LD_LIBRARY_PATH overrides: a stand-in
# library put first there still wins.
#
# In the build tree they find it by its absolute directory. CMake's own way
# between the two pads the build tree's path with ':' to leave room for the
# installed one, and each empty entry that adds is the current directory to the
# loader. So they are linked with the path we give, padded with '/', which the
# loader drops, and the install writes the installed path in its place.
if(ZENTU_LIBRARY)
    get_filename_component(zentu_library_dir "${ZENTU_LIBRARY}" DIRECTORY)
else()
    get_target_property(zentu_library_dir Zentu BINARY_DIR)
endif()
function(zentu_runpath destination)
    file(RELATIVE_PATH to_lib /${destination} /${CMAKE_INSTALL_LIBDIR})
    set(installed "\$ORIGIN/${to_lib}")
    string(LENGTH "${installed}" room)
    string(LENGTH "${zentu_library_dir}" used)
    set(built "${zentu_library_dir}")
    if(used LESS room)
        math(EXPR missing "${room} - ${used}")
        string(REPEAT "/" ${missing} padding)
        string(APPEND built "${padding}")
    endif()
    foreach(target IN LISTS ARGN)
        set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "")
        target_link_options(${target} PRIVATE "LINKER:-rpath,${built}")
        install(CODE "file(RPATH_CHANGE
            FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
            OLD_RPATH \"${built}\" NEW_RPATH \"${installed}\")" COMPONENT Bench)
    endforeach()
endfunction()
zentu_runpath(${CMAKE_INSTALL_BINDIR} zentu-bench zentu-run zentu-station)
zentu_runpath(${CMAKE_INSTALL_LIBEXECDIR}/zentu zentu-worker zentu-report)
# The simulator, the board and the library need only system libraries: no search path of
# their own (qt_standard_project_setup gives every target one).
set_target_properties(zentu-sim zentu-board Zentu PROPERTIES INSTALL_RPATH "")

# The board's service, for an administrator to enable (zentu-board(1)).
install(FILES board/zentu-board.service
    DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system COMPONENT Bench)
install(FILES app/zentu-bench.desktop station/zentu-station.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Bench)
install(FILES app/zentu-bench.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT Bench)
install(FILES app/zentu-bench.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps COMPONENT Bench)

# Compressed files go in as man-db and Debian expect them. -n: no name or time
# stamp inside, so the packages are the same on every build.
find_program(ZENTU_GZIP gzip REQUIRED)
function(zentu_gzip source packed)
    add_custom_command(OUTPUT ${packed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packed
        COMMAND ${ZENTU_GZIP} -9 -n -c ${source} > ${packed}
        DEPENDS ${source}
        VERBATIM)
endfunction()

# Manual pages of the programs in Bench.
set(zentu_man_pages zentu-bench.1 zentu-board.1 zentu-run.1 zentu-sim.1 zentu-station.1)
set(zentu_packed "")
foreach(page IN LISTS zentu_man_pages)
    zentu_gzip(${PROJECT_SOURCE_DIR}/docs/man/${page} ${PROJECT_BINARY_DIR}/packed/${page}.gz)
    install(FILES ${PROJECT_BINARY_DIR}/packed/${page}.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Bench)
    list(APPEND zentu_packed ${PROJECT_BINARY_DIR}/packed/${page}.gz)
endforeach()

# Every package carries the copyright and, as a native package, changelog.gz.
set(zentu_changelog ${PROJECT_BINARY_DIR}/packed/changelog.gz)
zentu_gzip(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${zentu_changelog})
list(APPEND zentu_packed ${zentu_changelog})
foreach(component IN LISTS zentu_components)
    install(FILES cmake/debian/copyright ${zentu_changelog}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${zentu_package_${component}}
        COMPONENT ${component})
endforeach()
add_custom_target(zentu_packed ALL DEPENDS ${zentu_packed})
