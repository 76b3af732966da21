# Run before (PHASE=before) and after (PHASE=after) every other test, in the
# environment ctest was started in: the entries of the user's CSS cache, in
# both places kiv may keep it, must be those there were before the tests.
# The tests' own kiv keeps its cache under the build directory.

# Where kiv puts the cache for this environment, and where it falls back to.
if(DEFINED ENV{XDG_CACHE_HOME} AND "$ENV{XDG_CACHE_HOME}" MATCHES "^/")
  set(home_cache "$ENV{XDG_CACHE_HOME}/kiv")
elseif(NOT "$ENV{HOME}" STREQUAL "")
  set(home_cache "$ENV{HOME}/.cache/kiv")
endif()
set(temp_dir "/tmp")
if("$ENV{TMPDIR}" MATCHES "^/")
  set(temp_dir "$ENV{TMPDIR}")
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(caches ${home_cache} "${temp_dir}/.kiv-cache-${uid}")

# The entries of each cache and of its directory of projects, one a line.
set(entries "")
foreach(cache IN LISTS caches)
  foreach(dir "${cache}" "${cache}/projects")
    if(IS_DIRECTORY "${dir}")
      file(GLOB found LIST_DIRECTORIES true "${dir}/*")
      list(APPEND entries ${found})
    endif()
  endforeach()
endforeach()
list(SORT entries)
list(JOIN entries "\n" text)

if(PHASE STREQUAL "before")
  file(WRITE "${SNAPSHOT}" "${text}")
  message(STATUS "The user's cache (${caches}) holds ${text}")
  return()
endif()
file(READ "${SNAPSHOT}" before)
if(NOT text STREQUAL before)
  string(REPLACE "\n" ";" before_entries "${before}")
  set(added ${entries})
  if(before_entries)
    list(REMOVE_ITEM added ${before_entries})
  endif()
  set(removed ${before_entries})
  if(entries)
    list(REMOVE_ITEM removed ${entries})
  endif()
  list(JOIN added "\n    " added_text)
  list(JOIN removed "\n    " removed_text)
  message(FATAL_ERROR
    "The tests changed the user's cache.\n  Made:\n    ${added_text}\n  Removed:\n    ${removed_text}")
endif()
