# The guard around the tests (user_cache_test.cmake) against a user's cache
# of its own in SCRATCH: another project compiled meanwhile, also one in the
# temporary folder named as the tests name theirs (a benchmark's), and a
# project directory a trim removed, do not fail it; a compile of one of the
# tests' projects does, in their tree or in their temporary folder, whether
# it makes the project's directory or rewrites it.
# Usage: cmake -DKIV=... -DGUARD=... -DSCRATCH=... -P user_cache_guard_test.cmake
file(REMOVE_RECURSE "${SCRATCH}")
set(home "${SCRATCH}/home")
set(tests "${SCRATCH}/tests")
# The user's temporary folder, and the tests' own in it.
set(tmp "${SCRATCH}/tmp")
set(tests_tmp "${tmp}/kiv-tests-guard")
set(bench "${tmp}/kiv-bench-lsp-1")
set(tests_temp_project "${tests_tmp}/kiv-lsp-1/my site")
file(MAKE_DIRECTORY "${home}" "${tmp}")
foreach(project "${tests}/old" "${tests}/new" "${SCRATCH}/elsewhere" "${bench}" "${tests_temp_project}")
  file(WRITE "${project}/kiv.toml" "[target.javascript]\noutput = \"out/frontend.js\"\n")
  file(WRITE "${project}/index.kiv" "<main-page entrypoint><p class=\"p-4\">hi</p></main-page>\n")
endforeach()
# The user's environment: a home of its own, no XDG_CACHE_HOME.
set(user_env "${CMAKE_COMMAND}" -E env --unset=XDG_CACHE_HOME "HOME=${home}" "TMPDIR=${tmp}")

function(compile project)
  execute_process(COMMAND ${user_env} "${KIV}" compile --projectdir "${project}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "kiv compile ${project} failed (${status}): ${err}")
  endif()
endfunction()

# Runs the guard's PHASE; `expect` is "pass" or "fail".
function(guard phase expect)
  execute_process(COMMAND ${user_env} "${CMAKE_COMMAND}" -DPHASE=${phase} "-DSNAPSHOT=${SCRATCH}/snapshot.txt"
    "-DTEST_PROJECTS=${tests}/;${tests_tmp}/" -P "${GUARD}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(expect STREQUAL "pass" AND NOT status EQUAL 0)
    message(FATAL_ERROR "the guard's ${phase} failed: ${err}")
  elseif(expect STREQUAL "fail" AND status EQUAL 0)
    message(FATAL_ERROR "the guard's ${phase} passed")
  endif()
  set(guard_err "${err}" PARENT_SCOPE)
endfunction()

# A tests' project the user's cache held before, then trimmed away, and
# other projects compiled meanwhile: no fault of the tests.
compile("${tests}/old")
file(GLOB old_entry LIST_DIRECTORIES true "${home}/.cache/kiv/projects/*")
guard(before pass)
compile("${SCRATCH}/elsewhere")
compile("${bench}")
file(REMOVE_RECURSE ${old_entry})
guard(after pass)

# A test that compiles its project into the user's cache.
compile("${tests}/new")
guard(after fail)
string(FIND "${guard_err}" "(${tests}/new, written " named)
if(named EQUAL -1)
  message(FATAL_ERROR "the guard did not name the tests' project: ${guard_err}")
endif()

# A test that compiles again a tests' project the cache held before.
guard(before pass)
compile("${tests}/new")
guard(after fail)

# A test whose project lies in the tests' temporary folder.
guard(before pass)
compile("${tests_temp_project}")
guard(after fail)
string(FIND "${guard_err}" "(${tests_temp_project}, written " named)
if(named EQUAL -1)
  message(FATAL_ERROR "the guard did not name the project in the tests' temporary folder: ${guard_err}")
endif()

file(REMOVE_RECURSE "${SCRATCH}")
