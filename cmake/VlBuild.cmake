# Build helpers shared by every module.
#
# vl_add_module(<target> [SHARED|EXECUTABLE] [LIBS ...] [OPENSSL_LEGACY] [QT])
#   Builds every .c/.cpp below the current folder, except tests/ folders,
#   as one library (static by default) or executable. The repository root is
#   the include root: #include "vlcrypt/vl_crypt.h".
#
# vl_add_tests([LIBS ...])
#   Every tests/*_test.cpp of the current folder becomes one test program,
#   linked with GoogleTest, the listed libraries and the folder's test support
#   (any other .cpp in tests/). The label comes from the file name:
#     *_peer_test.cpp  peer   (checks against independent implementations)
#     *_db_test.cpp    db
#     *_gui_test.cpp   gui
#     *_e2e_test.cpp   e2e
#     *_concurrency_test.cpp  unit + concurrency (also run under ThreadSanitizer)
#     anything else    unit   (also run under ASan+UBSan)

function(vl_apply_warnings_and_sanitizer)
  add_compile_options(-Wall -Wextra -Wno-unused-parameter)
  if(VL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "VL_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
    endif()
    if(NOT VL_SANITIZER STREQUAL "")
      message(FATAL_ERROR "VL_FUZZ brings its own sanitizers: leave VL_SANITIZER empty")
    endif()
    # Every library gets coverage feedback and ASan+UBSan; only the fuzz
    # targets link libFuzzer's main (-fsanitize=fuzzer, fuzz/CMakeLists.txt).
    add_compile_options(-O1 -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(VL_SANITIZER STREQUAL "asan")
    # -O1 is the usual level for sanitizer builds: quicker to compile, clearer reports.
    add_compile_options(-O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(VL_SANITIZER STREQUAL "tsan")
    add_compile_options(-O1 -fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  elseif(NOT VL_SANITIZER STREQUAL "")
    message(FATAL_ERROR "VL_SANITIZER must be empty, asan or tsan")
  endif()
endfunction()

# A subfolder with a CMakeLists.txt of its own is another library: its
# sources are left to it. The filters see paths relative to `dir`, so that
# the checkout's own folder (one named "tests", or holding a character that
# means something in a regular expression) cannot change what they match.
function(vl_glob_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${dir}
       ${dir}/*.c ${dir}/*.cpp ${dir}/*.h ${dir}/*.ui)
  list(FILTER found EXCLUDE REGEX "(^|/)tests/")
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*/CMakeLists.txt)
  foreach(list_file ${own_lists})
    get_filename_component(sub ${list_file} DIRECTORY)
    list(FILTER found EXCLUDE REGEX "^${sub}/")
  endforeach()
  list(TRANSFORM found PREPEND ${dir}/)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(vl_use_openssl_legacy_api target)
  # ENGINE, EVP_PKEY_METHOD and friends: OpenSSL 3 through its 1.1.1 API.
  target_compile_definitions(${target} PUBLIC OPENSSL_API_COMPAT=0x10101000L OPENSSL_SUPPRESS_DEPRECATED)
endfunction()

function(vl_add_module target)
  cmake_parse_arguments(A "SHARED;EXECUTABLE;OPENSSL_LEGACY;QT" "" "LIBS;SOURCES" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    vl_glob_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(A_EXECUTABLE)
    add_executable(${target} ${srcs})
  elseif(A_SHARED)
    add_library(${target} SHARED ${srcs})
  else()
    add_library(${target} STATIC ${srcs})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  if(A_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
  endif()
  if(VL_UNITY AND NOT A_EXECUTABLE)
    # Each library's sources compile in batches: the headers they share are
    # parsed once per batch instead of once per file.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  endif()
  if(A_OPENSSL_LEGACY)
    vl_use_openssl_legacy_api(${target})
  endif()
  if(A_LIBS)
    target_link_libraries(${target} PUBLIC ${A_LIBS})
  endif()
endfunction()

function(vl_label_for_test file out)
  if(file MATCHES "_peer_test\\.cpp$")
    set(${out} peer PARENT_SCOPE)
  elseif(file MATCHES "_db_test\\.cpp$")
    set(${out} db PARENT_SCOPE)
  elseif(file MATCHES "_gui_test\\.cpp$")
    set(${out} gui PARENT_SCOPE)
  elseif(file MATCHES "_e2e_test\\.cpp$")
    set(${out} e2e PARENT_SCOPE)
  elseif(file MATCHES "_concurrency_test\\.cpp$")
    set(${out} "unit;concurrency" PARENT_SCOPE)
  else()
    set(${out} unit PARENT_SCOPE)
  endif()
endfunction()

# Registers one test program; used by vl_add_tests and by modules with special needs.
function(vl_add_test_program exe)
  # LABELS is a list (unit;concurrency): a one-value keyword would keep only its first item.
  cmake_parse_arguments(A "QT" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
  set(labels ${A_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  # A plain tree configured with VL_PLAIN_UNIT_TESTS=OFF neither builds nor
  # runs the programs that run only as unit or concurrency tests (the target
  # and its disabled test stay, for whatever the caller sets on them): CI runs
  # those in the sanitizer trees, and building them twice costs minutes.
  set(other_labels ${labels})
  list(REMOVE_ITEM other_labels unit concurrency)
  set(left_out OFF)
  if(NOT VL_PLAIN_UNIT_TESTS AND VL_SANITIZER STREQUAL "" AND NOT VL_FUZZ AND NOT other_labels)
    set(left_out ON)
  endif()
  add_executable(${exe} ${A_SOURCES})
  if(left_out)
    set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  target_link_libraries(${exe} PRIVATE ${A_LIBS} vl_testing GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  # Test code is compiled once and run for seconds: skip the optimiser. The
  # code under test keeps the tree's optimisation level.
  target_compile_options(${exe} PRIVATE -O0)
  if(A_QT)
    set_target_properties(${exe} PROPERTIES AUTOUIC ON AUTORCC ON)
    # moc only where a source declares something for it: otherwise each
    # program would compile an empty mocs_compilation.cpp of its own.
    foreach(source ${A_SOURCES})
      if(NOT EXISTS ${source})
        set_target_properties(${exe} PROPERTIES AUTOMOC ON)
        continue()
      endif()
      # Checked again when the file changes.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
      file(READ ${source} text)
      if(text MATCHES "Q_OBJECT|Q_GADGET|Q_NAMESPACE|\\.moc\"")
        set_target_properties(${exe} PROPERTIES AUTOMOC ON)
      endif()
    endforeach()
  endif()
  set(timeout ${A_TIMEOUT})
  if(NOT timeout)
    set(timeout 600)
  endif()
  add_test(NAME ${exe} COMMAND ${exe})
  set_tests_properties(${exe} PROPERTIES
    LABELS "${labels}"
    TIMEOUT ${timeout}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VL_SOURCE_DIR=${PROJECT_SOURCE_DIR};VL_BUILD_DIR=${PROJECT_BINARY_DIR};${A_ENVIRONMENT}")
  if(left_out)
    set_tests_properties(${exe} PROPERTIES DISABLED TRUE)
  endif()
  if("unit" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY VL_UNIT_TEST_TARGETS ${exe})
  endif()
  if("concurrency" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY VL_CONCURRENCY_TEST_TARGETS ${exe})
  endif()
endfunction()

function(vl_add_tests)
  cmake_parse_arguments(A "QT" "PREFIX" "LIBS;ENVIRONMENT" ${ARGN})
  set(prefix ${A_PREFIX})
  if(NOT prefix)
    get_filename_component(prefix ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  file(GLOB test_files CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB support_files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  list(FILTER support_files EXCLUDE REGEX "_test\\.cpp$")
  set(libs ${A_LIBS})
  if(support_files)
    set(support ${prefix}_test_support)
    add_library(${support} STATIC ${support_files})
    target_include_directories(${support} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${support} PUBLIC ${A_LIBS} vl_testing GTest::gmock GTest::gtest)
    if(A_QT)
      set_target_properties(${support} PROPERTIES AUTOMOC ON)
    endif()
    list(APPEND libs ${support})
  endif()
  set(qt_flag)
  if(A_QT)
    set(qt_flag QT)
  endif()
  foreach(file ${test_files})
    get_filename_component(name ${file} NAME_WE)
    vl_label_for_test(${file} labels)
    vl_add_test_program(${prefix}_${name} ${qt_flag} SOURCES ${file} LIBS ${libs}
                        LABELS "${labels}" ENVIRONMENT ${A_ENVIRONMENT})
  endforeach()
endfunction()

# Umbrella targets so that sanitizer trees build only what they run.
function(vl_finish_test_targets)
  get_property(unit GLOBAL PROPERTY VL_UNIT_TEST_TARGETS)
  get_property(conc GLOBAL PROPERTY VL_CONCURRENCY_TEST_TARGETS)
  add_custom_target(unit_tests)
  add_custom_target(concurrency_tests)
  if(unit)
    add_dependencies(unit_tests ${unit})
  endif()
  if(conc)
    add_dependencies(concurrency_tests ${conc})
  endif()
endfunction()
