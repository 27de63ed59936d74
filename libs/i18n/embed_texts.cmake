# Turns the text tables (locales/<language>.json, nested objects of texts) into one C++
# source of (language, dotted key, text) rows. Run at build time:
#   cmake -DLOCALES=<dir> -DOUT=<file> -P embed_texts.cmake
# Anything but objects and texts in a table stops the build.
cmake_minimum_required(VERSION 3.19)

set_property(GLOBAL PROPERTY TW_I18N_ROWS "")

function(tw_i18n_flatten language json prefix)
  string(JSON count ERROR_VARIABLE err LENGTH "${json}")
  if(err)
    message(FATAL_ERROR "${language}.json: ${err}")
  endif()
  if(count EQUAL 0)
    return()
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name MEMBER "${json}" ${i})
    string(JSON type TYPE "${json}" "${name}")
    string(JSON value GET "${json}" "${name}")
    if(type STREQUAL "OBJECT")
      tw_i18n_flatten("${language}" "${value}" "${prefix}${name}.")
    elseif(type STREQUAL "STRING")
      string(FIND "${value}" ")tw\"" delimiter_at)
      if(NOT delimiter_at EQUAL -1)
        message(FATAL_ERROR "${language}.json: ${prefix}${name} holds the literal's delimiter")
      endif()
      set_property(GLOBAL APPEND_STRING PROPERTY TW_I18N_ROWS
                   "    {\"${language}\", \"${prefix}${name}\", R\"tw(${value})tw\"},\n")
    else()
      message(FATAL_ERROR "${language}.json: ${prefix}${name} is a ${type}, not a text")
    endif()
  endforeach()
endfunction()

file(GLOB tables "${LOCALES}/*.json")
list(SORT tables)
foreach(table IN LISTS tables)
  get_filename_component(language "${table}" NAME_WE)
  file(READ "${table}" json)
  tw_i18n_flatten("${language}" "${json}" "")
endforeach()
get_property(rows GLOBAL PROPERTY TW_I18N_ROWS)

set(text "// Generated from libs/i18n/locales by embed_texts.cmake; edit the tables instead.\n")
string(APPEND text "#include \"texts.hpp\"\n\nnamespace tarnwick_i18n::detail {\n\n")
string(APPEND text "const EmbeddedText kEmbeddedTexts[] = {\n${rows}};\n")
string(APPEND text "const std::size_t kEmbeddedTextCount = std::size(kEmbeddedTexts);\n\n")
string(APPEND text "}  // namespace tarnwick_i18n::detail\n")
# Rewritten only on a change, so an unchanged table rebuilds nothing.
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${text}" @ONLY)
