/* The dev-mode script, included byte for byte.
   DEVELOPMENT_MODE_JS_PATH is a string literal given by the build. */
#if defined(__APPLE__)
#  define SYM(x) _##x
    .section __DATA,__const
#else
#  define SYM(x) x
    .section .rodata.kiv_development_mode_js,"a",@progbits
#endif
    .globl SYM(kiv_development_mode_js_start)
    .globl SYM(kiv_development_mode_js_end)
SYM(kiv_development_mode_js_start):
    .incbin DEVELOPMENT_MODE_JS_PATH
SYM(kiv_development_mode_js_end):
    .byte 0
#if defined(__linux__) && defined(__ELF__)
    /* Without this note the linker would make the stack executable. */
    .section .note.GNU-stack,"",@progbits
#endif
