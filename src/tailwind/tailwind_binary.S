/* The zstd-compressed Tailwind CSS executable, included byte for byte.
   TAILWIND_BLOB_PATH is a string literal given by the build. */
#if defined(__APPLE__)
#  define SYM(x) _##x
    .section __DATA,__const
#else
#  define SYM(x) x
    .section .rodata.kiv_tailwind_binary,"a",@progbits
#endif
    .globl SYM(kiv_tailwind_binary_start)
    .globl SYM(kiv_tailwind_binary_end)
    .balign 16
SYM(kiv_tailwind_binary_start):
    .incbin TAILWIND_BLOB_PATH
SYM(kiv_tailwind_binary_end):
    .byte 0
#if defined(__linux__) && defined(__ELF__)
    /* Without this note the linker would make the stack executable. */
    .section .note.GNU-stack,"",@progbits
#endif
