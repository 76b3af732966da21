# Run before (PHASE=before) and after (PHASE=after) every other test, in the
# environment ctest was started in: no test may have written the user's CSS
# cache, in either place kiv may keep it. The tests' own kiv keeps its cache
# under the build directory.
#
# Only what the tests' own projects leave is judged: each project's
# directory in the cache names its project (the file `root`, rewritten by
# every compile), and the tests' projects are those below one of the
# TEST_PROJECTS prefixes (a list: the trees and the tests' own temporary
# folder). The user may compile other projects meanwhile, also in the
# temporary folder (a benchmark's, a formatter check's), and a trim may
# remove directories: none of it is the tests' doing.

# Where kiv puts the cache for this environment, and where it falls back to.
set(home_cache "")
if("$ENV{XDG_CACHE_HOME}" MATCHES "^/")
  set(home_cache "$ENV{XDG_CACHE_HOME}/kiv")
elseif("$ENV{HOME}" MATCHES "^/")
  set(home_cache "$ENV{HOME}/.cache/kiv")
endif()
set(temp_dir "/tmp")
if("$ENV{TMPDIR}" MATCHES "^/")
  set(temp_dir "$ENV{TMPDIR}")
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(caches ${home_cache} "${temp_dir}/.kiv-cache-${uid}")

# The directories of the tests' projects in the caches, one a line: the
# directory, the project it names and when that was last written.
set(entries "")
foreach(cache IN LISTS caches)
  if(NOT IS_DIRECTORY "${cache}/projects")
    continue()
  endif()
  file(GLOB dirs LIST_DIRECTORIES true "${cache}/projects/*")
  foreach(dir IN LISTS dirs)
    if(NOT EXISTS "${dir}/root")
      continue()
    endif()
    file(READ "${dir}/root" project)
    foreach(prefix IN LISTS TEST_PROJECTS)
      string(FIND "${project}" "${prefix}" at)
      if(at EQUAL 0)
        file(TIMESTAMP "${dir}/root" written "%s.%f")
        list(APPEND entries "${dir} (${project}, written ${written})")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
list(SORT entries)

if(PHASE STREQUAL "before")
  list(JOIN entries "\n" text)
  file(WRITE "${SNAPSHOT}" "${text}")
  message(STATUS "The user's cache (${caches}) holds for the tests' projects: ${text}")
  return()
endif()
file(READ "${SNAPSHOT}" before)
string(REPLACE "\n" ";" before_entries "${before}")
# Those there before, unchanged, were not written by the tests; those gone
# since were trimmed.
set(written_entries ${entries})
if(before_entries)
  list(REMOVE_ITEM written_entries ${before_entries})
endif()
if(written_entries)
  list(JOIN written_entries "\n    " written_text)
  message(FATAL_ERROR "The tests wrote the user's cache:\n    ${written_text}")
endif()
