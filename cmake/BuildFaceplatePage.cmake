# Runs the faceplate page's npm build into OUT_DIR (cmake -P). Installs the page's locked packages
# first when they are missing or older than the lock file (npm ci records the installed tree in
# node_modules/.package-lock.json); an edit of package.json alone (its scripts) needs no install.

set(marker ${PAGE_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${marker} OR ${PAGE_DIR}/package-lock.json IS_NEWER_THAN ${marker})
    execute_process(COMMAND ${NPM} ci --no-audit --no-fund
        WORKING_DIRECTORY ${PAGE_DIR} RESULT_VARIABLE result)
    if(result)
        message(FATAL_ERROR "npm ci failed in ${PAGE_DIR}")
    endif()
endif()

# Type check and bundle; the bundle goes to the build tree, not the page's own dist/.
file(REMOVE ${OUT_DIR}/faceplate.html)
execute_process(COMMAND ${NPM} run build -- --outDir ${OUT_DIR}
    WORKING_DIRECTORY ${PAGE_DIR} RESULT_VARIABLE result)
if(result OR NOT EXISTS ${OUT_DIR}/faceplate.html)
    message(FATAL_ERROR "the faceplate page's build failed")
endif()
# A build that changed nothing still counts as new for the embedding step.
file(TOUCH ${OUT_DIR}/faceplate.html)
