# syntria_embed_file(<target> <symbol> <file> [DEPENDS <targets...>])
#
# Declares <target>, an object library whose one object holds the bytes of
# <file> in read-only data between the symbols <symbol>_start and
# <symbol>_end (followed by one zero byte, so a text can be read as a C
# string). The object is rebuilt whenever <file> changes. It is compiled
# without the compiler cache: the cache keys on the source text, which names
# <file> but does not hold its bytes.
function(syntria_embed_file target symbol file)
  cmake_parse_arguments(E "" "" "DEPENDS" ${ARGN})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${target}_embed.c)
  file(WRITE ${_out}.in
    "/* Generated: embeds ${file}. */\n"
    "__asm__(\".section .rodata\\n\"\n"
    "        \".global ${symbol}_start\\n.global ${symbol}_end\\n\"\n"
    "        \".balign 16\\n${symbol}_start:\\n\"\n"
    "        \".incbin \\\"${file}\\\"\\n\"\n"
    "        \"${symbol}_end:\\n.byte 0\\n.previous\\n\");\n")
  configure_file(${_out}.in ${_out} COPYONLY)
  add_library(${target} OBJECT ${_out})
  set_source_files_properties(${_out} PROPERTIES OBJECT_DEPENDS ${file})
  set_target_properties(${target} PROPERTIES C_COMPILER_LAUNCHER "" POSITION_INDEPENDENT_CODE ON)
  if(E_DEPENDS)
    add_dependencies(${target} ${E_DEPENDS})
  endif()
endfunction()
