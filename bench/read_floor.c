/* The least a program can do to read one signal: link the library, read
 * digital signal 5 and print it. */
#include <stdio.h>

#include "sigpost.h"

int main(void)
{
    const TDigVal v = DIGMSGGETVALUE(5);
    if (sigpost_last_error() != 0) {
        fprintf(stderr, "%s\n", sigpost_last_error_message());
        return 2;
    }
    printf("%u\n", (unsigned)v);
    return 0;
}
