/*
 * Registers the library's embedded resources once, however often initShellResources is called.
 */
#include "ShellResources.h"

#include <QtGlobal>

static void registerShellResources()
{
    Q_INIT_RESOURCE(shell);
}

void initShellResources()
{
    static const bool registered = (registerShellResources(), true);
    Q_UNUSED(registered)
}
