# Installs the interface's packages when ui/node_modules is missing or older than the lock file.
# npm rewrites node_modules/.package-lock.json on every install, so its age is the install's.
# Run on every build (it costs a file comparison); the build folders share ui/node_modules.
#   cmake -DNPM=<npm> -DUI_DIR=<ui folder> -P npm_ci.cmake
set(installed ${UI_DIR}/node_modules/.package-lock.json)
if(EXISTS ${installed} AND NOT ${UI_DIR}/package-lock.json IS_NEWER_THAN ${installed})
  return()
endif()
message(STATUS "Installing the interface's packages (npm ci)")
execute_process(
  COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${UI_DIR}
  OUTPUT_QUIET
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
endif()
file(TOUCH ${installed})
