/*
 * Hands back its second pointer without dereferencing either argument.
 */
#include "PassThrough.h"

void* ReturnSecondArgument(void* first, void* second)
{
    return second;
}
