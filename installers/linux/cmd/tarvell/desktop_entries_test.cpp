/*
 * Checks the exact text of the menu entries and the uninstaller's launch script, the choice of the
 * desktop folder, and the split of a path into the home and the rest. The tested functions get
 * what they depend on as arguments: whether the icon exists, what the folder query answered, which
 * paths exist. The cases can therefore describe homes that the test machine does not have.
 */
#include "desktop_entries.h"
#include "uninstaller_entry.h"
#include "user_files.h"

#include <gtest/gtest.h>
#include <set>

TEST(DesktopEntries, ApplicationEntryIsByteExactWithEitherIconValue) {
    // The two expected texts differ only in the Icon line, which falls between these halves. Key
    // order and the last line end are compared too, so a key added to the entry must be added here
    // at the same place.
    const std::string head = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Quilmar Kovant\n"
                             "GenericName[pt_BR]=Quilmar Kovant\n"
                             "Comment[pt_BR]=Assinatura digital ICP-Brasil\n"
                             "TryExec=/opt/kovant/tool/quilmar-kovant\n"
                             "Exec=/opt/kovant/tool/quilmar-kovant %U\n";
    const std::string tail = "Terminal=false\n"
                             "Categories=Network;Office;Utility;Security;\n"
                             "Keywords=assinatura-digital;certificado;ICP-Brasil;\n"
                             "MimeType=application/pdf;application/xml;\n"
                             "StartupWMClass=org-varunel-signer-kovant-desktop-Main\n"
                             "X-GNOME-Autostart-enabled=true\n"
                             "X-GNOME-Autostart-Delay=5\n";
    EXPECT_EQ(textoDesktopAplicacao(valorIconeAplicacao(true)),
              head + "Icon=/opt/kovant/tool/kovant-signer/kovant-signer.png\n" + tail);
    EXPECT_EQ(textoDesktopAplicacao(valorIconeAplicacao(false)), head + "Icon=kovant-signer\n" + tail);
}

TEST(DesktopEntries, UninstallerScriptAndEntry) {
    // $HOME and $LOG stay unexpanded in the expected script: the shell resolves them at run time,
    // so the log lands in the home of whoever starts the uninstaller.
    EXPECT_EQ(textoScriptDesinstalador("/opt/kovant/tool/kovant-signer"),
              "#!/bin/sh\n"
              "\n"
              "LOG=\"$HOME/.kovant/quilmar-uninstaller.log\"\n"
              "mkdir -p \"$HOME/.kovant\" 2>/dev/null || true\n"
              "exec \"/opt/kovant/tool/kovant-signer/quilmar-uninstaller\" --gui >> \"$LOG\" 2>&1\n");
    EXPECT_EQ(textoDesktopDesinstalador("/opt/kovant/tool/kovant-signer/launch-uninstaller.sh",
                                        "kovant-signer-uninstall"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Remover Quilmar Kovant\n"
              "Comment=Remover Quilmar Kovant\n"
              "Exec=/opt/kovant/tool/kovant-signer/launch-uninstaller.sh\n"
              "Icon=kovant-signer-uninstall\n"
              "Terminal=false\n"
              "Categories=Utility;System;\n");
}

TEST(DesktopEntries, DesktopFolderChoice) {
    const std::string home = "/home/ana";
    struct Case {
        const char* what;
        bool xdgOk;
        std::string xdgOut;
        std::set<std::string> existing;
        std::string want;
    };
    // The first answer must lose its line end to match an existing path. The home is refused
    // although it exists, a failed query is ignored although its folder exists, and blanks count
    // as an empty answer. In "list order" three folders exist and Desktop wins, so it must come
    // before the other two.
    const Case cases[] = {
        {"xdg folder that exists",
         true,
         "/home/ana/Mesa\n",
         {"/home/ana/Mesa", "/home/ana/Desktop"},
         "/home/ana/Mesa"},
        {"xdg prints the home itself",
         true,
         "/home/ana\n",
         {"/home/ana", "/home/ana/Área de Trabalho"},
         "/home/ana/Área de Trabalho"},
        {"xdg folder missing", true, "/home/ana/Mesa", {"/home/ana/Bureau"}, "/home/ana/Bureau"},
        {"xdg failed",
         false,
         "/home/ana/Mesa",
         {"/home/ana/Mesa", "/home/ana/Schreibtisch"},
         "/home/ana/Schreibtisch"},
        {"xdg empty", true, "  \n", {"/home/ana/Escritorio"}, "/home/ana/Escritorio"},
        {"list order",
         false,
         "",
         {"/home/ana/Bureau", "/home/ana/Desktop", "/home/ana/Escritorio"},
         "/home/ana/Desktop"},
        {"nothing", false, "", {}, ""},
    };
    for (const auto& c : cases) {
        auto exists = [&](const std::string& p) { return c.existing.count(p) > 0; };
        EXPECT_EQ(escolherDesktop(home, c.xdgOk, c.xdgOut, exists), c.want) << c.what;
    }
    // With a single folder existing at a time, each listed name must be found by itself, wherever
    // it stands in the list.
    for (const auto& name : nomesPastaDesktop()) {
        auto exists = [&](const std::string& p) { return p == home + "/" + name; };
        EXPECT_EQ(escolherDesktop(home, false, "", exists), home + "/" + name);
    }
}

TEST(UserFiles, BaseBelowTheHome) {
    struct Case {
        std::string dir;
        std::string base, rel;
    };
    // "/home/anabela" begins with the letters of "/home/ana" but is another home, so a match has
    // to end at a slash. A path outside the home becomes the base whole, with nothing relative.
    const Case cases[] = {
        {"/home/ana/.local/share/applications", "/home/ana", ".local/share/applications"},
        {"/home/ana/", "/home/ana", ""},
        {"/home/ana/Área de Trabalho", "/home/ana", "Área de Trabalho"},
        {"/home/anabela/Desktop", "/home/anabela/Desktop", ""},
        {"/srv/desk", "/srv/desk", ""},
    };
    for (const auto& c : cases) {
        BaseRelativa b = baseNoHome("/home/ana", c.dir);
        EXPECT_EQ(b.base, c.base) << c.dir;
        EXPECT_EQ(b.relativa, c.rel) << c.dir;
    }
}
