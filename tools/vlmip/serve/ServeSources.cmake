# Included by tools/vlmip/CMakeLists.txt: the server's sources, built into vlmipCommands beside
# the command that runs it, and its page: the files of page/, embedded as byte arrays
# (EmbedPage.cmake) so that the program opens no file to serve them.
find_package(JPEG REQUIRED)

set(VLMIP_PAGE_FILES index.html style.css app.js viewer.js overlay.js)
set(page_sources "")
foreach(name ${VLMIP_PAGE_FILES})
  list(APPEND page_sources ${CMAKE_CURRENT_LIST_DIR}/page/${name})
endforeach()
set(page_code ${CMAKE_CURRENT_BINARY_DIR}/serve/EmbeddedPageFiles.cpp)
add_custom_command(OUTPUT ${page_code}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${page_code} -DPAGE_DIR=${CMAKE_CURRENT_LIST_DIR}/page
          "-DFILES=${VLMIP_PAGE_FILES}" -P ${CMAKE_CURRENT_LIST_DIR}/EmbedPage.cmake
  DEPENDS ${page_sources} ${CMAKE_CURRENT_LIST_DIR}/EmbedPage.cmake
  COMMENT "Embedding the page of vlmip serve"
  VERBATIM)

set(dir ${CMAKE_CURRENT_LIST_DIR})
set(VLMIP_SERVE_SOURCES
  ${dir}/AccessToken.cpp ${dir}/AccessToken.h
  ${dir}/ApiError.h
  ${dir}/ApiHandler.cpp ${dir}/ApiHandler.h
  ${dir}/FrameMaker.cpp ${dir}/FrameMaker.h
  ${dir}/HttpSession.cpp ${dir}/HttpSession.h
  ${dir}/JpegEncoder.cpp ${dir}/JpegEncoder.h
  ${dir}/PageFiles.cpp ${dir}/PageFiles.h
  ${dir}/ProjectionStore.cpp ${dir}/ProjectionStore.h
  ${dir}/QueryParameters.cpp ${dir}/QueryParameters.h
  ${dir}/RateLimiter.cpp ${dir}/RateLimiter.h
  ${dir}/ServeLimits.h
  ${dir}/ServedStudy.cpp ${dir}/ServedStudy.h
  ${dir}/SharedProjections.cpp ${dir}/SharedProjections.h
  ${dir}/StudyCatalog.cpp ${dir}/StudyCatalog.h
  ${dir}/StudyServer.cpp ${dir}/StudyServer.h
  ${dir}/ViewChannel.cpp ${dir}/ViewChannel.h
  ${dir}/ViewMessage.cpp ${dir}/ViewMessage.h
  ${dir}/ViewRequest.cpp ${dir}/ViewRequest.h
  ${dir}/ViewSession.cpp ${dir}/ViewSession.h
  ${page_code})
