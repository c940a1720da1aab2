# The update public key: a release that ships without one, or with a mistyped one, refuses every
# update in the field, so a release configuration stops here instead. Development builds may leave
# it empty (the assistant then says so on every update).
option(QK_REQUIRE_UPDATE_KEY "Exigir QK_UPDATE_PUBLIC_KEY (versão publicada)" OFF)

# A minisign public key is the base64 of "Ed", an 8-byte key id and a 32-byte Ed25519 key: 42 bytes,
# 56 characters without padding, beginning with "RW" and a character in Q-T (the low bits of "d").
function(quilmar_check_update_key)
  string(STRIP "${QK_UPDATE_PUBLIC_KEY}" key)
  if(NOT key STREQUAL QK_UPDATE_PUBLIC_KEY)
    set(QK_UPDATE_PUBLIC_KEY "${key}" CACHE STRING "" FORCE)
  endif()
  set(how "Use a segunda linha do arquivo .pub gerado por `minisign -G` (README, \"Publishing a release\").")
  if(key STREQUAL "")
    if(QK_REQUIRE_UPDATE_KEY)
      message(FATAL_ERROR "Versão publicada sem QK_UPDATE_PUBLIC_KEY: ela recusaria toda atualização. ${how}")
    endif()
    return()
  endif()
  string(LENGTH "${key}" length)
  if(NOT key MATCHES "^RW[QRST][A-Za-z0-9+/]+$" OR NOT length EQUAL 56)
    message(FATAL_ERROR "QK_UPDATE_PUBLIC_KEY não é uma chave pública minisign (56 caracteres base64 "
      "começando com RW): \"${key}\". ${how}")
  endif()
endfunction()
