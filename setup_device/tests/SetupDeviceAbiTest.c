/* The public header is plain C, and the hooks that do nothing, or find nothing to delete,
 * return 0. */
#include "setup_device.h"

#include <stddef.h>

int main(void)
{
    if (Install_Init(NULL, 1, 0, NULL) != 0)
        return 1;
    if (Uninstall_Init(NULL, "/nonexistent/ambrel-state") != 0)
        return 1;
    return Uninstall_Exit(NULL) == 0 ? 0 : 1;
}
