# Run at every build (cmake -P): writes OUT_DIR/version.txt, the package
# version, and OUT_DIR/changelog.gz, the package's Debian changelog made from
# CHANGELOG.md. Inputs: SOURCE_DIR, OUT_DIR, VERSION (the program's),
# MAINTAINER ("Name <address>").
#
# The package version is VERSION+gitDATE.TIME.COMMIT, from the commit's date
# in UTC: dpkg orders it after VERSION and after the builds of earlier
# commits. Outside a git checkout it is VERSION alone.
#
# CHANGELOG.md holds "## VERSION (YYYY-MM-DD)" headings followed by "- "
# items (continued on lines indented by two blanks); each becomes a Debian
# changelog entry. A build of a commit gets an entry of its own on top.
# Files are rewritten only when their content changes.

set(ENV{TZ} UTC)
execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%cd.%h --date=format-local:%Y%m%d.%H%M%S
                OUTPUT_VARIABLE build OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_status ERROR_QUIET)
execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=@%ct
                OUTPUT_VARIABLE build_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(git_status EQUAL 0 AND build MATCHES "^[0-9]+\\.[0-9]+\\.[0-9a-f]+$")
  set(package_version "${VERSION}+git${build}")
else()
  set(package_version "${VERSION}")
endif()

function(write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

# "YYYY-MM-DD" or "@SECONDS" as the changelog's date ("Thu, 31 Dec 2026 00:00:00 +0000").
function(changelog_date day out)
  execute_process(COMMAND date -u -R -d "${day}" OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "not a date: ${day}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(entry_head version out)
  set(${out} "kesu (${version}) unstable; urgency=medium\n\n" PARENT_SCOPE)
endfunction()

set(debian "")
if(NOT package_version STREQUAL VERSION)
  string(REGEX MATCH "[0-9a-f]+$" commit "${build}")
  entry_head(${package_version} head)
  changelog_date(${build_time} build_date)
  string(APPEND debian "${head}  * Build of commit ${commit}.\n\n -- ${MAINTAINER}  ${build_date}\n\n")
endif()

file(STRINGS ${SOURCE_DIR}/CHANGELOG.md lines ENCODING UTF-8)
set(open FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9][0-9A-Za-z.+~]*) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
    if(open)
      string(APPEND debian "\n -- ${MAINTAINER}  ${date}\n\n")
    endif()
    entry_head(${CMAKE_MATCH_1} head)
    changelog_date(${CMAKE_MATCH_2} date)
    string(APPEND debian "${head}")
    set(open TRUE)
  elseif(open AND line MATCHES "^- (.*)$")
    string(APPEND debian "  * ${CMAKE_MATCH_1}\n")
  elseif(open AND line MATCHES "^  (.*)$")
    string(APPEND debian "    ${CMAKE_MATCH_1}\n")
  elseif(open AND NOT line STREQUAL "")
    message(FATAL_ERROR "CHANGELOG.md: a release holds \"- \" items only: ${line}")
  endif()
endforeach()
if(NOT open)
  message(FATAL_ERROR "CHANGELOG.md: no \"## VERSION (YYYY-MM-DD)\" release")
endif()
string(APPEND debian "\n -- ${MAINTAINER}  ${date}\n")

file(MAKE_DIRECTORY ${OUT_DIR})
write_if_changed(${OUT_DIR}/version.txt "${package_version}\n")
write_if_changed(${OUT_DIR}/changelog "${debian}")
if(NOT EXISTS ${OUT_DIR}/changelog.gz OR ${OUT_DIR}/changelog IS_NEWER_THAN ${OUT_DIR}/changelog.gz)
  execute_process(COMMAND gzip -9nkf ${OUT_DIR}/changelog RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${OUT_DIR}/changelog")
  endif()
endif()
