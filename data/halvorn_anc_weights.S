/* The noise canceller's network weights: twenty float32 tables in one
   committed blob (see src/voice/halvorn_dtln_tables.h for the layout).
   64-byte aligned, read-only and hidden: the shared library does not export
   it. A blob of the wrong size stops the build. */

    .section .rodata.halvorn_anc_weights, "a", @progbits
    .balign 64
    .globl halvorn_anc_weights
    .hidden halvorn_anc_weights
    .type halvorn_anc_weights, @object
halvorn_anc_weights:
    .incbin "halvorn_anc_weights.bin"
    .size halvorn_anc_weights, . - halvorn_anc_weights
    .if (. - halvorn_anc_weights) - (978561*4)
    .error "halvorn_anc_weights.bin has the wrong size"
    .endif

    .section .note.GNU-stack, "", @progbits
