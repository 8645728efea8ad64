# Writes the build record, the boot source that sets system/build: the date of the build and,
# where git knows the source folder, its commit. Both come from the commit (its committer
# date and id), never from the clock, so that every build of one commit embeds the same boot
# image; without git the date is a fixed one and there is no commit. Branch, tag and distance
# from the tag stay none: they are no property of the commit (the same commit is built on
# several branches, and tags come later).
#
#     cmake -DSOURCE=DIR -DOUT=FILE -P build-record.cmake
#
# FILE is rewritten only when its text changes, so that an unchanged record rebuilds nothing.

set(date "1-Jan-2025/0:00:00")
set(git "none")
find_program(GIT git)
if(GIT)
  execute_process(
    COMMAND ${GIT} -C ${SOURCE} -c log.showSignature=false log -1 --format=%H%n%cI%n%s
    OUTPUT_VARIABLE log
    RESULT_VARIABLE failed
    ERROR_QUIET)
  if(NOT failed AND log MATCHES "^([0-9a-f]+)\n([^\n]+)\n([^\n]*)")
    set(commit ${CMAKE_MATCH_1})
    set(date ${CMAKE_MATCH_2})
    # The subject as a string: its carets and quotes escaped.
    string(REPLACE "^" "^^" message "${CMAKE_MATCH_3}")
    string(REPLACE "\"" "^\"" message "${message}")
    set(git "make object! [
        branch: none
        tag: none
        ahead: none
        date: ${date}
        commit: #${commit}
        message: \"${message}\"
    ]")
  endif()
endif()

set(text "Zan [Title: \"Build record\" Purpose: \"Written by cmake/build-record.cmake\"]

system/build: make object! [
    date: ${date}
    git: ${git}
]
")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
