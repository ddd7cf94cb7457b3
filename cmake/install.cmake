# Installing like any Linux tool: `cmake --install build --prefix P` puts the
# programs in P/bin, their manual pages in P/share/man/man1 and the licence in
# P/share/doc/gridwave; `cpack -G DEB` (run in build/) packs the same files
# into a .deb whose Depends come from the libraries the programs link.
include(GNUInstallDirs)

set(gridwave_programs gridwave img2grid img2sound spectrogram gridwave-studio)
install(TARGETS ${gridwave_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The FFmpeg reader module, loaded by the programs when a file needs it.
install(TARGETS gridwave-ffmpeg-reader LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/gridwave)

# Manual pages. The tools' pages are made from their own --help by help2man
# at build time, so a page cannot say what the program does not. gridwave has
# no --help (its command line is fixed: anything but three arguments prints
# the one error text), so its page is written by hand (docs/man/gridwave.1).
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)
set(man_dir "${CMAKE_BINARY_DIR}/man")
file(MAKE_DIRECTORY "${man_dir}")
# docs/man/*.h2m: what the generated pages add to --help (help2man's
# --include): exit statuses for all, the thread count for the programs that
# use threads, atomic outputs for those that write files; SEE ALSO names the
# other programs.
set(man_sources "${PROJECT_SOURCE_DIR}/docs/man")
set(img2grid_summary "turn a picture into a grid file for gridwave")
set(img2grid_includes tools files)
set(img2sound_summary "paint a picture into sound")
set(img2sound_includes tools threads files)
set(spectrogram_summary "draw a sound's spectrogram as a labelled picture")
set(spectrogram_includes tools threads files)
set(gridwave-studio_summary "turn pictures into sound in the browser")
set(gridwave-studio_includes tools threads)
set(man_pages "")
foreach(tool img2grid img2sound spectrogram gridwave-studio)
  set(page "${man_dir}/${tool}.1")
  set(see_also "")
  foreach(other ${gridwave_programs})
    if(NOT other STREQUAL tool)
      string(APPEND see_also ".BR ${other} (1),\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT "${man_dir}/${tool}-see-also.h2m" CONTENT "[SEE ALSO]\n${see_also}.BR sox (1)\n")
  set(includes "--include=${man_dir}/${tool}-see-also.h2m")
  set(include_files "")
  foreach(name ${${tool}_includes})
    list(PREPEND includes "--include=${man_sources}/${name}.h2m")
    list(APPEND include_files "${man_sources}/${name}.h2m")
  endforeach()
  add_custom_command(
    OUTPUT "${page}.gz"
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr "--version-string=${PROJECT_VERSION}"
            "--name=${${tool}_summary}" ${includes} "--output=${page}" "$<TARGET_FILE:${tool}>"
    COMMAND ${GZIP} -9nf "${page}"
    DEPENDS ${tool} ${include_files} "${man_dir}/${tool}-see-also.h2m"
    COMMENT "Writing the manual page of ${tool}"
    VERBATIM)
  list(APPEND man_pages "${page}.gz")
endforeach()
add_custom_command(
  OUTPUT "${man_dir}/gridwave.1.gz"
  COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/docs/man/gridwave.1" "${man_dir}/gridwave.1"
  COMMAND ${GZIP} -9nf "${man_dir}/gridwave.1"
  DEPENDS "${PROJECT_SOURCE_DIR}/docs/man/gridwave.1"
  VERBATIM)
list(APPEND man_pages "${man_dir}/gridwave.1.gz")
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian names the licence file copyright; LICENSE stays under its own name.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(CPACK_PACKAGE_NAME gridwave)
set(CPACK_PACKAGE_VENDOR "the gridwave project")
set(CPACK_PACKAGE_CONTACT "the gridwave project <gridwave@gridwave.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "paint pictures into sound, and draw any sound's spectrogram")
set(CPACK_PACKAGE_DESCRIPTION
    "gridwave renders a grid of numbers into a sound whose spectrogram draws the grid. img2grid turns a picture into such a grid, img2sound paints a picture straight into sound, spectrogram draws any sound's labelled spectrogram, and gridwave-studio does all of it in the browser.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://gridwave.invalid/")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# Depends: the packages that hold the shared libraries the programs link,
# found by dpkg-shlibdeps, and the font spectrogram labels its pictures with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-dejavu-core)
include(CPack)
