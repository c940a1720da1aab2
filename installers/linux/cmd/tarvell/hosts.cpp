#include "hosts.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/hosts_entry.h"
#include "comum/layout.h"
#include "comum/safe_file.h"
#include "comum/text.h"
#include "console.h"
#include "quilmar_settings.h"

std::string linhaHosts() {
    return "\n" + hostsEntryLine(settings::localServiceHost) + "\n";
}

void configurarHostsEm(const std::string& path, const std::string& recordPath) {
    auto content = readFile(path);
    if (!content.ok()) {
        printErr("  Aviso: não foi possível ler /etc/hosts: " + content.error.message + "\n");
        return;
    }
    // Only an entry that maps the name counts: a comment, "my.<name>" or "<name>.example" would leave the
    // name unresolved.
    if (hostsMapsHost(content.value, settings::localServiceHost)) {
        printOut("  /etc/hosts já configurado.\n");
        return;
    }
    // The whole file with the line appended replaces it durably: an append cut short by a power loss or a
    // full disk would leave a torn line. A linked /etc/hosts stays a link; its owner and mode stay.
    auto written =
        replaceFile(path, content.value + linhaHosts(), {.keepModeAndOwner = true, .keepLink = true});
    if (!written.ok()) {
        printErr("  Aviso: não foi possível escrever em /etc/hosts: " + written.error.message + "\n");
        return;
    }
    if (written.value == WriteWay::InPlace)
        printErr("  Aviso: /etc/hosts é um ponto de montagem; reescrito no lugar.\n");
    // Without the record the uninstaller takes the line for an administrator's and leaves it.
    if (Error e = writeFile(recordPath, hostsEntryRecordText(settings::localServiceHost), 0644))
        printErr("  Aviso: não foi possível registrar a linha adicionada a /etc/hosts (" + e.message +
                 "); a desinstalação a deixará no arquivo.\n");
    printOut("  /etc/hosts configurado.\n");
}

void configurarHosts() {
    configurarHostsEm(std::string(layout::hostsFile), std::string(layout::hostsEntryRecord));
}
