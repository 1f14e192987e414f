/*
 * a() returns a constant and uses nothing from b.h.
 */
#include "platform/a.h"

#include "platform/b.h"

int a() {
    return 1;
}
