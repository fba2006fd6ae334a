/* The built-in spatial tables, generated at build time into the build tree
   (tools/spatial_tables) and included here as raw float32 blobs. Each is
   64-byte aligned, read-only, and hidden: the shared library does not export
   it. A blob of the wrong size stops the build. */

    .macro builtin_table name, bytes
    .section .rodata.\name, "a", @progbits
    .balign 64
    .globl \name
    .hidden \name
    .type \name, @object
\name:
    .incbin "\name\().bin"
    .size \name, . - \name
    .if (. - \name) - (\bytes)
    .error "built-in table \name has the wrong size"
    .endif
    .endm

    builtin_table j_l_irs, (672*8192*4)
    builtin_table j_r_irs, (672*8192*4)
    builtin_table ltol_speaker_irs, (90*2048*4)
    builtin_table ltor_speaker_irs, (90*2048*4)
    builtin_table rtol_speaker_irs, (90*2048*4)
    builtin_table rtor_speaker_irs, (90*2048*4)

    .section .note.GNU-stack, "", @progbits
