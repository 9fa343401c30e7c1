/* header_check.c -- the public header compiles as C11, layout checks included. */
#include "inkband.h"

int inkband_header_check(void) { return (int)sizeof(PrintSettings); }
