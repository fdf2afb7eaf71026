# Icons rendered from our SVG, the .desktop entry, the Debian package (cpack) and the test
# that compiles the Windows resources. Included from main/CMakeLists.txt.
set(TAVRIN_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(TAVRIN_ICON_SIZES 256 128 64 32 24 16)
set(icon_dir ${CMAKE_BINARY_DIR}/packaging)

find_program(TAVRIN_RSVG rsvg-convert)
if(TAVRIN_RSVG)
  set(icon_pngs)
  foreach(size IN LISTS TAVRIN_ICON_SIZES)
    set(png ${icon_dir}/tavrin-${size}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
      COMMAND ${TAVRIN_RSVG} -w ${size} -h ${size} ${TAVRIN_PACKAGING}/tavrin.svg -o ${png}
      DEPENDS ${TAVRIN_PACKAGING}/tavrin.svg
      VERBATIM)
    list(APPEND icon_pngs ${png})
  endforeach()

  add_executable(tavrin_make_ico ${TAVRIN_PACKAGING}/make_ico.cpp)
  add_custom_command(
    OUTPUT ${icon_dir}/tavrin.ico ${icon_dir}/tavrin.rc ${icon_dir}/tavrin.manifest
    COMMAND tavrin_make_ico ${icon_dir}/tavrin.ico ${icon_pngs}
    COMMAND ${CMAKE_COMMAND} -E copy ${TAVRIN_PACKAGING}/tavrin.rc ${TAVRIN_PACKAGING}/tavrin.manifest ${icon_dir}
    DEPENDS tavrin_make_ico ${icon_pngs} ${TAVRIN_PACKAGING}/tavrin.rc ${TAVRIN_PACKAGING}/tavrin.manifest
    VERBATIM)
  add_custom_target(tavrin_icons ALL DEPENDS ${icon_pngs} ${icon_dir}/tavrin.ico)

  add_test(NAME windows_resources
           COMMAND ${TAVRIN_PACKAGING}/windres_test.sh ${icon_dir} ${icon_dir}/windres-test)
  set_tests_properties(windows_resources PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped:")

  foreach(size IN LISTS TAVRIN_ICON_SIZES)
    install(FILES ${icon_dir}/tavrin-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
            RENAME tavrin.png COMPONENT tavrin)
  endforeach()
else()
  message(STATUS "tavrin: rsvg-convert missing, icons not rendered")
endif()
install(FILES ${TAVRIN_PACKAGING}/tavrin.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT tavrin)
install(FILES ${TAVRIN_PACKAGING}/tavrin.desktop DESTINATION share/applications COMPONENT tavrin)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VENDOR "Tavrin")
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Fast, small desktop client for Kubernetes clusters")
set(CPACK_PACKAGE_DESCRIPTION "Tavrin shows the clusters of your kubeconfig; lists pods, deployments, stateful sets, config maps and ingresses; describes them; follows logs; opens a shell in a pod.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tavrin developers <tavrin@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Only the program's own files: tools and tests of the build stay out of the package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tavrin)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
