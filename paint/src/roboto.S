/* The embedded Roboto Regular font file, bytes as committed under paint/fonts/. */
    .section .rodata.tamsel_roboto, "a"
    .balign 16
    .globl tamsel_roboto_begin
tamsel_roboto_begin:
    .incbin TAMSEL_ROBOTO_FILE
    .globl tamsel_roboto_end
tamsel_roboto_end:
    .section .note.GNU-stack, "", @progbits
