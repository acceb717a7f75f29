# vontrel_embed(<target> <symbol> <file>)
#   Links the bytes of <file> (a path, usually a build output) into <target>
#   as `extern "C" const unsigned char <symbol>[]` with `<symbol>_size`.
#   The bytes go in through the assembler's .incbin, so a large file costs no
#   compile time. Declare the symbols where they are used:
#     extern "C" const unsigned char sym[];
#     extern "C" const unsigned long long sym_size;
function(vontrel_embed target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
  file(WRITE ${out}.in
"  .section .rodata
  .global @SYMBOL@
  .type @SYMBOL@, @object
  .balign 16
@SYMBOL@:
  .incbin \"@FILE@\"
@SYMBOL@_end:
  .byte 0
  .global @SYMBOL@_size
  .type @SYMBOL@_size, @object
  .balign 8
@SYMBOL@_size:
  .quad @SYMBOL@_end - @SYMBOL@
  .section .note.GNU-stack,\"\",@progbits
")
  set(SYMBOL ${symbol})
  set(FILE ${file})
  configure_file(${out}.in ${out} @ONLY)
  enable_language(ASM)
  set_source_files_properties(${out} PROPERTIES LANGUAGE ASM OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${out})
endfunction()
