# The geo data files the client ships (GEOIP.metadb, ASN.mmdb, GEOIP.dat),
# made from Debian's IP location database (libloc-database, read with the
# "location" tool; scripts/setup-deps installs both) by scripts/make-geo-data
# into bin/assets/data, where the client and the tests find them beside the
# programs. Made once per build folder, and again only when the database or
# the script changes. The geosite list has no such source: the core downloads
# it from "geox-url" when the rules first need it.
set(KERRAVO_LOCATION_DB /usr/share/libloc-location/location.db CACHE FILEPATH
    "The IP location database the geo data files are made from")
find_program(KERRAVO_LOCATION_TOOL location)
find_program(KERRAVO_PERL perl)
if(NOT EXISTS "${KERRAVO_LOCATION_DB}" OR NOT KERRAVO_LOCATION_TOOL OR NOT KERRAVO_PERL)
  message(FATAL_ERROR "The geo data need ${KERRAVO_LOCATION_DB} and the location tool "
                      "(libloc-database and location, scripts/setup-deps)")
endif()

set(kerravo_geo_dir ${CMAKE_BINARY_DIR}/bin/assets/data)
set(kerravo_geo_files ${kerravo_geo_dir}/GEOIP.metadb ${kerravo_geo_dir}/ASN.mmdb ${kerravo_geo_dir}/GEOIP.dat)
add_custom_command(
  OUTPUT ${kerravo_geo_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kerravo_geo_dir}
  COMMAND ${KERRAVO_PERL} ${CMAKE_SOURCE_DIR}/scripts/make-geo-data ${KERRAVO_LOCATION_DB} ${kerravo_geo_dir}
          ${KERRAVO_LOCATION_TOOL}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make-geo-data ${KERRAVO_LOCATION_DB}
  COMMENT "Making the geo data files from ${KERRAVO_LOCATION_DB}"
  VERBATIM)
add_custom_command(
  OUTPUT ${kerravo_geo_dir}/LICENSE
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/assets/data/LICENSE ${kerravo_geo_dir}/LICENSE
  DEPENDS ${CMAKE_SOURCE_DIR}/assets/data/LICENSE
  VERBATIM)
add_custom_target(kerravo_geo_data ALL DEPENDS ${kerravo_geo_files} ${kerravo_geo_dir}/LICENSE)
# The client copies them into the core's home; the core's tests read them.
add_dependencies(kerravo kerravo_geo_data)
add_dependencies(KerravoCore kerravo_geo_data)

# Installed (and in the Debian package) beside the programs' shared data,
# with their licence; the client looks there from PREFIX/bin.
install(FILES ${kerravo_geo_files} ${kerravo_geo_dir}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kerravo/assets/data)
