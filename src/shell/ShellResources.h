#pragma once

// The images of the windows and the tray icon live in a resource file of this
// static library; a static library's resources are registered by hand.
void initShellResources();
