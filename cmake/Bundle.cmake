# quilmar_bundle(OUTPUT <file> [PROGRAMS <targets...>] [TERMS <file>] [TERMS_NAME <name>]):
# assembles and compresses the bundle. Every program named must be a target defined before this call:
# a misspelt or missing one would otherwise ship an installer without that program.
set(QK_ICONS_DIR "" CACHE PATH "Pasta com os ícones (vazio: os do projeto)")
set(QK_TERMS_FILE "" CACHE FILEPATH "Termo de uso (vazio: o do projeto)")
set(QK_CHANGELOG_FILE "" CACHE FILEPATH "Notas da versão (vazio: as do projeto)")

function(quilmar_bundle)
  cmake_parse_arguments(ARG "" "OUTPUT;TERMS;TERMS_NAME;TARGET" "PROGRAMS" ${ARGN})
  set(staging ${CMAKE_SOURCE_DIR}/installers/linux/cmd/tarvell/staging)
  set(args --out ${ARG_OUTPUT} --staging ${staging} --version ${QK_VERSION}
           --jar ${SIGNER_JAR_FILE} --runtime ${JAVA_RUNTIME_DIR} --level ${QK_ZSTD_LEVEL}
           --date ${QK_SOURCE_DATE_EPOCH})
  set(deps signer_jar java_runtime)
  foreach(p IN LISTS ARG_PROGRAMS)
    if(NOT TARGET ${p})
      message(FATAL_ERROR "Bundle ${ARG_OUTPUT}: o programa \"${p}\" não é um alvo deste projeto "
        "(nome errado, ou o diretório dele não foi incluído antes do instalador)")
    endif()
    list(APPEND args --program $<TARGET_FILE:${p}>)
    list(APPEND deps ${p})
  endforeach()
  set(terms ${QK_TERMS_FILE})
  if(ARG_TERMS)
    set(terms ${ARG_TERMS})
  endif()
  if(terms)
    list(APPEND args --terms ${terms})
  endif()
  if(ARG_TERMS_NAME)
    list(APPEND args --terms-name ${ARG_TERMS_NAME})
  endif()
  if(QK_ICONS_DIR)
    list(APPEND args --icons ${QK_ICONS_DIR})
  endif()
  if(QK_CHANGELOG_FILE)
    list(APPEND args --changelog ${QK_CHANGELOG_FILE})
  endif()
  file(GLOB staged CONFIGURE_DEPENDS ${staging}/*)
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/assemble-bundle.sh ${args}
    DEPENDS ${deps} ${staged} ${CMAKE_SOURCE_DIR}/cmake/assemble-bundle.sh ${SIGNER_JAR_FILE}
      ${JAVA_RUNTIME_STAMP}
    COMMENT "Montando o bundle ${ARG_OUTPUT}")
  add_custom_target(${ARG_TARGET} DEPENDS ${ARG_OUTPUT})
endfunction()
