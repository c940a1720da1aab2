/*
 * Turns the command-line options into one offer, deriving the installer's name, the signature
 * address and the download path. A refusal returns early with the offer unset, so callers must
 * test the offer before using it.
 */
#include "update_offer.h"

#include "comum/download_server.h"
#include "comum/files.h"

UpdateOfferCheck checkUpdateOffer(const RelvaneOptions& o) {
    UpdateOfferCheck check;
    // Set before the refusals below, so it is meaningful even when no offer is made.
    check.currentIgnored = !o.currentVersion.empty() && !isPlainVersion(o.currentVersion);
    if (o.newVersion.empty()) {
        check.refusal = "relvane: --new-version é obrigatório";
        return check;
    }
    // The version ends up in window texts, file names and addresses: only a plain one is taken.
    std::optional<PlainVersion> newVersion = PlainVersion::parse(o.newVersion);
    if (!newVersion) {
        check.refusal =
            "relvane: --new-version inválido: use uma versão simples como 4.6.0 (letras, dígitos, "
            "\".\", \"-\", \"_\" e \"+\", até 64 caracteres)";
        return check;
    }
    // Built from the parsed version, not the option text, so "../../etc" cannot reach a file name.
    // With 4.6.0 and the output directory "/d", the download goes to
    // "/d/Quilmar-Kovant-4.6.0-Linux-x86_64.bin".
    const std::string name = installerFileName(newVersion->text());
    check.offer = UpdateOffer{
        .currentVersion = check.currentIgnored ? "" : o.currentVersion,
        .newVersion = *newVersion,
        .downloadURL = o.downloadURL,
        .signatureURL = o.downloadURL.empty() ? "" : o.downloadURL + ".minisig",
        .installerPath = o.installerPath,
        .outputDir = o.outputDir,
        .notesURL = o.changelogURL,
        .configPath = o.configPath,
        .installerName = name,
        .downloadedFile = o.outputDir.empty() ? name : joinPath(o.outputDir, name),
    };
    return check;
}
