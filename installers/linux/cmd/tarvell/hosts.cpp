#include "hosts.h"

#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/hosts_entry.h"
#include "comum/layout.h"
#include "comum/safe_file.h"
#include "comum/text.h"
#include "console.h"
#include "quilmar_settings.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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
    // Append only: a missing file is not created.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd) {
        printErr("  Aviso: não foi possível escrever em /etc/hosts: open " + path + ": " + errnoText(errno) +
                 "\n");
        return;
    }
    std::string line = linhaHosts();
    if (writeAll(fd.get(), line) == 0 && ::fsync(fd.get()) == 0) {
        if (Error e = writeFileReplacing(recordPath, hostsEntryRecordText(settings::localServiceHost), 0644))
            debugLine("registro da linha de /etc/hosts não gravado: " + e.message);
    }
    printOut("  /etc/hosts configurado.\n");
}

void configurarHosts() {
    configurarHostsEm(std::string(layout::hostsFile), std::string(layout::hostsEntryRecord));
}
