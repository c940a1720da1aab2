# The one moment a build stamps into what it makes (the bundle's file times, the JAR's entry times), so
# that two builds of the same commit give the same bytes: SOURCE_DATE_EPOCH from the environment, else
# the commit's time, else 1980-01-02 (a ZIP file cannot hold an earlier time).
set(_qk_date_floor 315619200)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(QK_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE QK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _qk_git_status)
  if(NOT _qk_git_status EQUAL 0 OR NOT QK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    set(QK_SOURCE_DATE_EPOCH ${_qk_date_floor})
  endif()
endif()
if(NOT QK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$" OR QK_SOURCE_DATE_EPOCH LESS _qk_date_floor)
  message(FATAL_ERROR "SOURCE_DATE_EPOCH deve ser um número de segundos a partir de 1980-01-02: \"${QK_SOURCE_DATE_EPOCH}\"")
endif()
# string(TIMESTAMP) gives the time of SOURCE_DATE_EPOCH when that is set.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP QK_SOURCE_DATE_ISO "%Y-%m-%dT%H:%M:%SZ" UTC)
else()
  set(ENV{SOURCE_DATE_EPOCH} ${QK_SOURCE_DATE_EPOCH})
  string(TIMESTAMP QK_SOURCE_DATE_ISO "%Y-%m-%dT%H:%M:%SZ" UTC)
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
