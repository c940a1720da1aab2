# The update public keys: a release that ships without one, or with a mistyped one, refuses every
# update in the field, so a release configuration stops here instead. Development builds may leave
# them empty (the assistant then says so on every update).
#
# QK_UPDATE_PUBLIC_KEY holds the key the releases are signed with (several, separated by ";", while a
# key is being replaced); QK_UPDATE_NEXT_PUBLIC_KEY the key that will sign the next releases. A
# signature by any of them is accepted. The header gets them blank-separated in QK_UPDATE_PUBLIC_KEYS.
option(QK_REQUIRE_UPDATE_KEY "Exigir QK_UPDATE_PUBLIC_KEY (versão publicada)" OFF)

# A minisign public key is the base64 of "Ed", an 8-byte key id and a 32-byte Ed25519 key: 42 bytes,
# 56 characters without padding, beginning with "RW" and a character in Q-T (the low bits of "d").
function(quilmar_check_update_key)
  set(how "Use a segunda linha do arquivo .pub gerado por `minisign -G` (README, \"Publishing a release\").")
  string(REGEX REPLACE "[ \t\r\n]+" ";" current "${QK_UPDATE_PUBLIC_KEY}")
  string(REGEX REPLACE "[ \t\r\n]+" ";" next "${QK_UPDATE_NEXT_PUBLIC_KEY}")
  set(keys ${current})
  list(REMOVE_ITEM keys "")
  set(current_keys ${keys})
  list(APPEND keys ${next})
  list(REMOVE_ITEM keys "")
  if(NOT current_keys)
    if(QK_REQUIRE_UPDATE_KEY)
      message(FATAL_ERROR "Versão publicada sem QK_UPDATE_PUBLIC_KEY: ela recusaria toda atualização. ${how}")
    endif()
  endif()
  foreach(key IN LISTS keys)
    string(LENGTH "${key}" length)
    if(NOT key MATCHES "^RW[QRST][A-Za-z0-9+/]+$" OR NOT length EQUAL 56)
      message(FATAL_ERROR "Chave de atualização que não é uma chave pública minisign (56 caracteres base64 "
        "começando com RW): \"${key}\". ${how}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES keys)
  list(JOIN keys " " joined)
  set(QK_UPDATE_PUBLIC_KEYS "${joined}" PARENT_SCOPE)
endfunction()
