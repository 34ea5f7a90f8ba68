# The Maintainer field of the Debian package, "Name <address>", in qel_maintainer: as
# Debian's own tools take it, DEBFULLNAME and DEBEMAIL (or DEBEMAIL alone when it holds both);
# else the git identity of the source tree; else the project's own address, so that a
# machine without any of them still builds a package lintian accepts.
# `cmake -DQEL_SOURCE_DIR=... -P debian/maintainer.cmake` prints the field it finds.
set(QEL_DEFAULT_MAINTAINER "QELEditor maintainers <maintainers@qeleditor.example.org>")

set(qel_maintainer "")
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if("$ENV{DEBEMAIL}" MATCHES "<")
    set(qel_maintainer "$ENV{DEBEMAIL}")
  elseif(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(qel_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  endif()
endif()
if(qel_maintainer STREQUAL "")
  execute_process(COMMAND git config user.name WORKING_DIRECTORY ${QEL_SOURCE_DIR}
                  OUTPUT_VARIABLE qel_git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND git config user.email WORKING_DIRECTORY ${QEL_SOURCE_DIR}
                  OUTPUT_VARIABLE qel_git_mail OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT qel_git_name STREQUAL "" AND qel_git_mail MATCHES "^[^@ ]+@[^@ ]+\\.[^@ ]+$")
    set(qel_maintainer "${qel_git_name} <${qel_git_mail}>")
  endif()
endif()
if(qel_maintainer STREQUAL "")
  set(qel_maintainer "${QEL_DEFAULT_MAINTAINER}")
endif()

if(CMAKE_SCRIPT_MODE_FILE)
  message("${qel_maintainer}")
endif()
