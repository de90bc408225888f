/* The public header is plain C, and a restore before any set-up changes nothing and returns 0. */
#include "gainsley.h"

int main(void)
{
    return AGCUtils_RestoreAGC() == 0 ? 0 : 1;
}
