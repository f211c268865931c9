# The release zip of one Windows program: the program, README.md and LICENSE.
# Run CPack with SOURCE_DATE_EPOCH set, which gives every entry that time
# (release/CMakeLists.txt does), and every build of a commit gives the same zip.
# One component per file: CPack zips components in the order of their names,
# while the files of one component come in the order the file system lists
# them, which differs from one file system to the next.
# A signed release zips the signed copy of the program instead
# (LIST_CAPTURE_DEVICES_PACKAGED_PROGRAM), which release/ makes from the built one.
if(LIST_CAPTURE_DEVICES_PACKAGED_PROGRAM)
  install(PROGRAMS ${LIST_CAPTURE_DEVICES_PACKAGED_PROGRAM} DESTINATION . COMPONENT 1_program)
else()
  install(TARGETS list-capture-devices RUNTIME DESTINATION . COMPONENT 1_program)
endif()
install(FILES README.md DESTINATION . COMPONENT 2_readme)
install(FILES LICENSE DESTINATION . COMPONENT 3_licence)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(release_platform win32)
else()
  set(release_platform win64)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME list-capture-devices-${PROJECT_VERSION}-${release_platform})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
