/*
 * Feeds whole desktop entries to ehAtalhoLegado and compares its verdict with the expected one; no
 * file is touched.
 */
#include "legacy.h"

#include <gtest/gtest.h>

TEST(Legacy, RecognisesOnlyThisProductsAppImageEntries) {
    struct Case {
        const char* what;
        std::string content;
        bool legacy;
    };
    // Most of the rejected cases fail a single condition: the product's name stands under a key
    // that is not examined, the extension is missing or in capitals, or the launcher is named. The
    // current entry has both an AppImage path and the product's name, so only the launcher check
    // can reject it.
    const Case cases[] = {
        {"product AppImage by Exec", "[Desktop Entry]\nName=Assinador\nExec=/home/a/Kovant-4.0.AppImage\n",
         true},
        {"lower-case extension, product by Name",
         "[Desktop Entry]\nName=QUILMAR Kovant\nExec=/x/k.appimage\n", true},
        {"product by localised Name", "[Desktop Entry]\nName[pt_BR]=Quilmar\nExec=/x/sign.AppImage\n", true},
        {"product by Icon", "[Desktop Entry]\nName=Sign\nExec=/x/s.AppImage\nIcon=kovant-signer\n", true},
        {"another product", "[Desktop Entry]\nName=Krita\nExec=/home/a/krita.AppImage\nIcon=krita\n", false},
        {"product only in a comment line",
         "[Desktop Entry]\nName=Sign\nComment=like kovant\nExec=/x/s.AppImage\n", false},
        {"capital APPIMAGE", "[Desktop Entry]\nName=Quilmar Kovant\nExec=/home/a/Kovant.APPIMAGE\n", false},
        {"no AppImage", "[Desktop Entry]\nName=Quilmar Kovant\nExec=/usr/bin/kovant\n", false},
        {"current entry",
         "[Desktop Entry]\nName=Quilmar Kovant\nExec=/opt/kovant/tool/quilmar-kovant %U\n"
         "X-Old=/home/a/Kovant.AppImage\n",
         false},
        {"key prefix is not the key",
         "[Desktop Entry]\nNameless=kovant\nExecutor=quilmar\nExec=/x/s.AppImage\n", false},
    };
    // EXPECT lets the loop go on after a mismatch, and `what` tells which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(ehAtalhoLegado(c.content), c.legacy) << c.what;
}
