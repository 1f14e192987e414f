/*
 * b() passes on the result of a(), hence the a.h include.
 */
#include "platform/b.h"

#include "platform/a.h"

int b() {
    return a();
}
