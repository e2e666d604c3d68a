/* The embedded faces, included byte for byte from data/fonts (the build hands that folder to the
   assembler as an include directory). Each face is a start and an end symbol around its bytes. */

#define FACE(name, file)           \
    .global name##_start;          \
    .hidden name##_start;          \
    .type name##_start, %object;   \
    .global name##_end;            \
    .hidden name##_end;            \
    .balign 16;                    \
name##_start:                      \
    .incbin file;                  \
name##_end:

    .section .rodata.corvaxel_fonts, "a", %progbits
    FACE(corvaxel_liberation_sans_regular, "LiberationSans-Regular.ttf")
    FACE(corvaxel_liberation_sans_bold, "LiberationSans-Bold.ttf")
    FACE(corvaxel_liberation_sans_italic, "LiberationSans-Italic.ttf")
    FACE(corvaxel_liberation_sans_bold_italic, "LiberationSans-BoldItalic.ttf")
    FACE(corvaxel_fira_math, "FiraMath-Regular.otf")
    FACE(corvaxel_stix_two_math, "STIXTwoMath-Regular.otf")
    FACE(corvaxel_dejavu_math_symbols, "DejaVuSans-MathSymbols.ttf")

    .section .note.GNU-stack, "", %progbits
