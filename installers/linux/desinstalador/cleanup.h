#pragma once

// Refreshes the desktop's menu and icon caches with the uninstaller's own rights; failures are logged.
void refreshCaches();

// After a removal from the window: when no installation is left, the user's menu entries, shortcuts
// and icon go, and the caches are refreshed.
void cleanupLaunchersIfNoInstallations();
