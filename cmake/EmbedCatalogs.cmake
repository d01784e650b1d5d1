# Turns the built-in translation catalogs (ui/i18n/<code>.json) into a
# generated source holding their bytes, so the binary needs no data files.
# Used as a script: cmake -DOUT=... -DDIR=... -DCODES=en;fr;... -P EmbedCatalogs.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  set(body "// Generated from the translation catalogs; do not edit.\n#include <string_view>\n\n#include \"desktop/base/i18n/embedded_catalogs.hpp\"\n\nnamespace korva::desktop {\n\nnamespace {\n")
  set(table "")
  foreach(code IN LISTS CODES)
    file(READ "${DIR}/${code}.json" hex HEX)
    string(LENGTH "${hex}" hex_len)
    math(EXPR size "${hex_len} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(MAKE_C_IDENTIFIER "${code}" ident)
    string(APPEND body "const char k_${ident}[] = {${bytes} 0};\n")
    string(APPEND table "      {\"${code}\", std::string_view(k_${ident}, ${size})},\n")
  endforeach()
  string(APPEND body "}  // namespace\n\nstd::span<const EmbeddedCatalog> embedded_catalogs() {\n  static const EmbeddedCatalog catalogs[] = {\n${table}  };\n  return catalogs;\n}\n\n}  // namespace korva::desktop\n")
  file(WRITE "${OUT}.tmp" "${body}")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

# korva_embed_catalogs(TARGET DIR CODES...): adds the generated source to TARGET.
function(korva_embed_catalogs target dir)
  set(codes ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/desktop/base/i18n/embedded_catalogs.cpp)
  set(inputs)
  foreach(code IN LISTS codes)
    list(APPEND inputs ${dir}/${code}.json)
  endforeach()
  string(REPLACE ";" "\\;" codes_arg "${codes}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DDIR=${dir} "-DCODES=${codes_arg}"
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedCatalogs.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/EmbedCatalogs.cmake
    COMMENT "Embedding translation catalogs")
  target_sources(${target} PRIVATE ${out})
endfunction()
