# JUnit suites of the Java binding, one CTest test per test class, and the viewer test under Xvfb.
# A C++ program writes what the library itself gives for a formula volume; the JUnit tests compare
# the binding against it.

find_file(VLMIP_JUNIT_CONSOLE_JAR junit-platform-console-standalone.jar PATHS /usr/share/java
          DOC "JUnit 5 console launcher (Debian package junit5)")
find_program(VLMIP_XVFB_RUN xvfb-run DOC "xvfb-run (Debian package xvfb), for the viewer test")
find_program(VLMIP_JAVA_DUMP2DCM dump2dcm DOC "dcmtk's dump2dcm (Debian package dcmtk), for a DICOM series test")

# vlmip_java_skip(<name> <reason>): a test that reports itself skipped, with the reason.
function(vlmip_java_skip name reason)
  add_test(NAME ${name} COMMAND sh -c "echo 'skipped: ${reason}'; exit 77")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 LABELS java)
endfunction()

set(VLMIP_JAVA_TEST_PACKAGE src/test/java/com/velorn/mip)
set(VLMIP_JAVA_TEST_SOURCES
  ${VLMIP_JAVA_TEST_PACKAGE}/DicomTestFiles.java
  ${VLMIP_JAVA_TEST_PACKAGE}/NativeThrower.java
  ${VLMIP_JAVA_TEST_PACKAGE}/ReferenceResults.java
  ${VLMIP_JAVA_TEST_PACKAGE}/TestVolumes.java
  ${VLMIP_JAVA_TEST_PACKAGE}/viewer/OffScreen.java
  ${VLMIP_JAVA_TEST_PACKAGE}/viewer/TurnBenchmark.java)
# Test classes as package-relative names (viewer.MipViewerOptionsTest), one CTest test each; the
# viewer's window test runs apart, under Xvfb.
set(VLMIP_JAVA_TEST_CLASSES
  ColourMapTest
  ExceptionTranslationTest
  LifecycleTest
  MedicalVolumeTest
  MipRendererTest
  NativeLibraryTest
  ProjectionModesTest
  ReferenceResultsTest
  ResamplerTest
  RotatedTransformationTest
  SpinAxisTest
  StudyViewTermsTest
  ThreadedRendererTest
  VolumeFilesTest
  viewer.DepthFramesTest
  viewer.MeasuredWindowTest
  viewer.MipViewerOptionsTest)
foreach(test_class IN LISTS VLMIP_JAVA_TEST_CLASSES ITEMS viewer.MipViewerTest)
  string(REPLACE "." "/" test_file ${test_class})
  list(APPEND VLMIP_JAVA_TEST_SOURCES ${VLMIP_JAVA_TEST_PACKAGE}/${test_file}.java)
endforeach()

if(NOT VLMIP_JUNIT_CONSOLE_JAR)
  vlmip_java_skip(java.JUnit "JUnit 5 is not installed (scripts/setup installs the Debian package junit5)")
  return()
endif()

add_executable(vlJniMipReferenceWriter src/test/native/ReferenceWriter.cpp)
target_link_libraries(vlJniMipReferenceWriter PRIVATE vlMip vlMipBuildFlags)
add_library(vlJniMipTestHooks MODULE src/test/native/TestHooks.cpp)
target_link_libraries(vlJniMipTestHooks PRIVATE vlJniSupport vlMipBuildFlags)
set_target_properties(vlJniMipTestHooks PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test-hooks)

add_jar(vlmipTestsJar
  SOURCES ${VLMIP_JAVA_TEST_SOURCES}
  INCLUDE_JARS vlmipJar ${VLMIP_JUNIT_CONSOLE_JAR}
  OUTPUT_NAME vlmip-tests)
add_dependencies(vlmipTestsJar vlJniMip vlJniMipTestHooks vlJniMipReferenceWriter)
get_target_property(VLMIP_JAR vlmipJar JAR_FILE)
get_target_property(VLMIP_TESTS_JAR vlmipTestsJar JAR_FILE)

# The viewer's measured window is checked against the tool's, when the tool is built.
set(VLMIP_JAVA_VLMIP "")
if(TARGET vlmip)
  set(VLMIP_JAVA_VLMIP $<TARGET_FILE:vlmip>)
  add_dependencies(vlmipTestsJar vlmip)
endif()

set(VLMIP_JAVA_REFERENCE ${CMAKE_CURRENT_BINARY_DIR}/reference-results.bin)
# File names are bytes in the JVM's encoding: UTF-8, as the native readers take them.
set(VLMIP_JAVA_ENVIRONMENT "LC_ALL=C.UTF-8")
set(VLMIP_JAVA_SKIP "")
if(VLMIP_SANITIZE MATCHES "thread")
  set(VLMIP_JAVA_SKIP "a JVM cannot host a ThreadSanitizer library; the Java tests run in the normal and address builds")
elseif(VLMIP_SANITIZE MATCHES "address")
  # The sanitizer runtimes must be loaded before anything else, so they are preloaded into the JVM.
  # The JVM takes segmentation faults on purpose and keeps its heap to itself: let it handle
  # those signals, and look for leaks only in C++ tests.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE asan_runtime
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(preload ${asan_runtime})
  if(VLMIP_SANITIZE MATCHES "undefined")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so OUTPUT_VARIABLE ubsan_runtime
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(APPEND preload ":${ubsan_runtime}")
  endif()
  if(NOT EXISTS ${asan_runtime})
    set(VLMIP_JAVA_SKIP "the AddressSanitizer runtime of ${CMAKE_CXX_COMPILER} was not found")
  endif()
  list(APPEND VLMIP_JAVA_ENVIRONMENT
      "LD_PRELOAD=${preload}"
      "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=1"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

# The environment goes to the JVM alone, not to xvfb-run and the X server it starts.
set(VLMIP_JAVA_COMMAND ${CMAKE_COMMAND} -E env ${VLMIP_JAVA_ENVIRONMENT} ${Java_JAVA_EXECUTABLE} -ea
    -Dvlmip.test.reference=${VLMIP_JAVA_REFERENCE}
    -Dvlmip.test.hooks=$<TARGET_FILE:vlJniMipTestHooks>
    -Dvlmip.test.output=${CMAKE_CURRENT_BINARY_DIR}/test-output
    "-Dvlmip.test.vlmip=${VLMIP_JAVA_VLMIP}"
    "-Dvlmip.test.dump2dcm=$<$<BOOL:${VLMIP_JAVA_DUMP2DCM}>:${VLMIP_JAVA_DUMP2DCM}>"
    -cp ${VLMIP_JUNIT_CONSOLE_JAR}:${VLMIP_JAR}:${VLMIP_TESTS_JAR}
    org.junit.platform.console.ConsoleLauncher --disable-banner --details=tree --fail-if-no-tests)

if(VLMIP_JAVA_SKIP)
  foreach(test_class IN LISTS VLMIP_JAVA_TEST_CLASSES ITEMS viewer.MipViewerTest)
    string(REGEX REPLACE "^viewer\\." "" test_name ${test_class})
    vlmip_java_skip(java.${test_name} "${VLMIP_JAVA_SKIP}")
  endforeach()
  return()
endif()

add_test(NAME java.WriteReferenceResults COMMAND vlJniMipReferenceWriter ${VLMIP_JAVA_REFERENCE})
set_tests_properties(java.WriteReferenceResults PROPERTIES FIXTURES_SETUP vlJniMipReference LABELS java)

foreach(test_class IN LISTS VLMIP_JAVA_TEST_CLASSES)
  string(REGEX REPLACE "^viewer\\." "" test_name ${test_class})
  add_test(NAME java.${test_name} COMMAND ${VLMIP_JAVA_COMMAND} --select-class com.velorn.mip.${test_class})
  set_tests_properties(java.${test_name} PROPERTIES FIXTURES_REQUIRED vlJniMipReference LABELS java TIMEOUT 300)
endforeach()

if(NOT VLMIP_XVFB_RUN)
  vlmip_java_skip(java.MipViewerTest "xvfb-run is not installed (scripts/setup installs the Debian package xvfb)")
else()
  add_test(NAME java.MipViewerTest
           COMMAND ${VLMIP_XVFB_RUN} -a -s "-screen 0 1280x1024x24" ${VLMIP_JAVA_COMMAND}
                   --select-class com.velorn.mip.viewer.MipViewerTest)
  set_tests_properties(java.MipViewerTest PROPERTIES LABELS java TIMEOUT 300)
endif()
