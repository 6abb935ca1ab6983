# The faceplate page: built from editor/page by its own npm build (one self-contained
# faceplate.html) whenever its sources change, and embedded into both players as the resource
# group FaceplateUI (faceplate_html). Without npm the players embed a stand-in page that says so.

set(zevrin_page_dir ${PROJECT_SOURCE_DIR}/editor/page)
set(zevrin_page_out ${CMAKE_BINARY_DIR}/faceplate-page)
set(zevrin_page_html ${zevrin_page_out}/faceplate.html)

find_program(ZEVRIN_NPM npm)
find_program(ZEVRIN_NODE node)
option(ZEVRIN_BUILD_PAGE "Build the faceplate page with npm (else embed a stand-in page)" ON)

# The page's build tools need Node.js 20 or newer (Debian 12's own nodejs is 18).
set(zevrin_node_major 0)
if(ZEVRIN_NODE)
    execute_process(COMMAND ${ZEVRIN_NODE} --version OUTPUT_VARIABLE zevrin_node_version
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX MATCH "^v([0-9]+)" zevrin_node_match "${zevrin_node_version}")
    if(zevrin_node_match)
        set(zevrin_node_major ${CMAKE_MATCH_1})
    endif()
endif()

if(ZEVRIN_BUILD_PAGE AND ZEVRIN_NPM AND zevrin_node_major GREATER_EQUAL 20 AND EXISTS ${zevrin_page_dir}/package.json)
    file(GLOB_RECURSE zevrin_page_sources CONFIGURE_DEPENDS ${zevrin_page_dir}/src/*)
    file(GLOB zevrin_page_settings CONFIGURE_DEPENDS
        ${zevrin_page_dir}/faceplate.html ${zevrin_page_dir}/package.json ${zevrin_page_dir}/package-lock.json
        ${zevrin_page_dir}/vite.config.* ${zevrin_page_dir}/tsconfig*.json)
    # The resource step wants the file to exist when configuring; the stamp (missing until the
    # first real build) makes sure that build runs.
    if(NOT EXISTS ${zevrin_page_html})
        file(WRITE ${zevrin_page_html} "")
    endif()
    add_custom_command(OUTPUT ${zevrin_page_html} ${zevrin_page_out}/built.stamp
        COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${zevrin_page_dir} -DNPM=${ZEVRIN_NPM} -DOUT_DIR=${zevrin_page_out}
                -P ${PROJECT_SOURCE_DIR}/cmake/BuildFaceplatePage.cmake
        COMMAND ${CMAKE_COMMAND} -E touch ${zevrin_page_out}/built.stamp
        DEPENDS ${zevrin_page_sources} ${zevrin_page_settings} ${PROJECT_SOURCE_DIR}/cmake/BuildFaceplatePage.cmake
        COMMENT "Building the faceplate page (npm run build)"
        VERBATIM)
else()
    message(WARNING "Node.js 20 or newer with npm, or editor/page, is missing (or ZEVRIN_BUILD_PAGE is OFF): the players embed a "
                    "stand-in faceplate page that only says the real one was not built.")
    file(MAKE_DIRECTORY ${zevrin_page_out})
    file(WRITE ${zevrin_page_html}
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Faceplate</title></head>"
        "<body style=\"font-family:sans-serif;color:#ccc;background:#222\">"
        "<p>This build has no faceplate page: Node.js 20 with npm was not available when it was built.</p>"
        "<script>window.__JUCE__&&window.__JUCE__.backend.emitEvent(\"ready\",{});</script>"
        "</body></html>\n")
endif()

juce_add_binary_data(zevrin_faceplate_ui
    NAMESPACE FaceplateUI
    HEADER_NAME FaceplateUI.h
    SOURCES ${zevrin_page_html})
set_target_properties(zevrin_faceplate_ui PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The framework's resource step only watches its list of file names; make it watch the page too.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_zevrin_faceplate_ui/JuceLibraryCode/BinaryData1.cpp
    DEPENDS ${zevrin_page_html} APPEND)

# The page bridge inside an editor library: the page view that the editor creates, the bridge's
# resources and listeners, and the embedded page.
function(zevrin_add_faceplate_bridge target)
    target_sources(${target} PRIVATE
        ${PROJECT_SOURCE_DIR}/editor/FaceplateBridge.cpp
        ${PROJECT_SOURCE_DIR}/editor/FaceplatePageView.cpp)
    target_link_libraries(${target} PRIVATE zevrin_faceplate_ui)
endfunction()
