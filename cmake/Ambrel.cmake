# Shared build settings and helpers for every folder.

add_compile_options(-Wall -Wextra -Wshadow)
if(AMBREL_WERROR)
  add_compile_options(-Werror)
endif()
# glib (through GMime) has struct members named "signals"; Qt code uses Q_SIGNALS and Q_EMIT.
add_compile_definitions(QT_NO_KEYWORDS)

# Everything the running program reads is gathered in the build tree as it would be installed,
# so tests and `scripts/run` use the build tree as the installation folder.
set(AMBREL_BUILD_DATA_DIR ${CMAKE_BINARY_DIR}/share/ambrel)
set(AMBREL_BUILD_LIB_DIR ${CMAKE_BINARY_DIR}/lib)
set(AMBREL_INSTALL_DATA_DIR ${CMAKE_INSTALL_FULL_DATADIR}/ambrel)
set(AMBREL_INSTALL_LIB_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/ambrel)
file(MAKE_DIRECTORY ${AMBREL_BUILD_DATA_DIR} ${AMBREL_BUILD_LIB_DIR})
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Fuzz targets need clang's libFuzzer; they are built only in a clang build (scripts/fuzz), and
# the target `fuzz` builds all of them and nothing else.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(AMBREL_FUZZ ON)
  add_custom_target(fuzz)
else()
  set(AMBREL_FUZZ OFF)
endif()

# ambrel_fuzz(NAME SOURCES... LIBS ...): one libFuzzer target. Seeds, if any, are the files of
# fuzz/seeds/NAME next to its sources; scripts/fuzz starts from them.
function(ambrel_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz ${name})
endfunction()

# ambrel_data(SUBDIR FILES...): ships data files in <data>/SUBDIR, copied into the build tree too.
function(ambrel_data subdir)
  foreach(f IN LISTS ARGN)
    get_filename_component(abs ${f} ABSOLUTE)
    get_filename_component(name ${f} NAME)
    configure_file(${abs} ${AMBREL_BUILD_DATA_DIR}/${subdir}/${name} COPYONLY)
  endforeach()
  install(FILES ${ARGN} DESTINATION ${CMAKE_INSTALL_DATADIR}/ambrel/${subdir})
endfunction()

# ambrel_runtime_library(TARGET): a shared library the application loads at run time.
function(ambrel_runtime_library target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${AMBREL_BUILD_LIB_DIR}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/ambrel)
endfunction()

# ambrel_test(NAME SOURCES... LIBS ... [LABELS ...] [ENVIRONMENT ...]): one GoogleTest binary.
function(ambrel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(env "QT_QPA_PLATFORM=offscreen;AMBREL_INSTALL_DIR=${AMBREL_BUILD_DATA_DIR};AMBREL_LIB_DIR=${AMBREL_BUILD_LIB_DIR};AMBREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  list(APPEND env ${T_ENVIRONMENT})
  # gtest_discover_tests passes its properties through argument parsing twice, which splits an
  # ENVIRONMENT list and keeps only its first entry; running each test through env(1) keeps all.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR env ${env})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "${env}" LABELS "${T_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
