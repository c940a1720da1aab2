// quilmar-kovant: starts the Quilmar Kovant signer with its private Java runtime, after offering an update
// when the download server has a newer version. Every start-up failure ends with status 0 after it has
// been logged and shown.
#include "comum/files.h"
#include "comum/options.h"
#include "comum/process.h"
#include "comum/text.h"
#include "console.h"
#include "error_dialog.h"
#include "java_command.h"
#include "java_discovery.h"
#include "launcher_log.h"
#include "support_report.h"
#include "update_check.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace {

OptionSet launcherOptionSet(const std::string& programName) {
    return OptionSet{
        programName,
        {
            {"v", OptionKind::Flag, "false", "Exibe saída verbose no console"},
            {"m", OptionKind::Flag, "false", "Repassa o parâmetro -m para o JAR"},
            {"relatorio", OptionKind::Flag, "false",
             "Gera ~/relatorio-kovant.txt para o suporte técnico e sai"},
        },
    };
}

// A copy run from a temporary directory (a scratch build, an unpacked archive) takes its files from the
// working directory. A directory directly in /tmp does not count.
bool isDevelopmentDirectory(const std::string& dir) {
    return containsText(dir, "/tmp/");
}

constexpr const char* developmentAnnouncement =
    "Executando em modo de desenvolvimento (executável em diretório temporário)";

Result<std::string> workingDirectory() {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf))
        return {"", errnoError(errno)};
    return {buf, {}};
}

// Logs a start-up failure and shows it: on the console in verbose mode, else in a dialog.
void reportStartFailure(bool verbose, const std::string& what, const Error& err) {
    logLauncher(what + ": " + err.message);
    if (verbose)
        printOut(what + ": " + err.message + "\n");
    else
        showErrorGUI("Não foi possível iniciar a aplicação.\n\n" + what + ":\n" + err.message);
}

void runInForeground(ProcessSpec procSpec) {
    procSpec.in = Stream::Null;
    std::string java = procSpec.argv.front();
    std::string line = java + " " + joinStrings(procSpec.argv, " ");
    printOut("Executando comando: " + line + "\n");
    logLauncher("Executando comando: " + line);
    ProcessResult result = runProcess(procSpec);
    if (!result.success()) {
        logLauncher("ERRO ao executar o aplicativo: " + result.describe());
        printOut("Erro ao executar o aplicativo de desktop do quilmar: " + result.describe() + "\n");
    }
}

void startInBackground(ProcessSpec procSpec) {
    procSpec.in = Stream::Null;
    procSpec.out = Stream::Null;
    procSpec.err = Stream::Null;
    if (auto started = startProcess(procSpec); !started.ok()) {
        logLauncher("ERRO ao iniciar o aplicativo: " + started.error.message);
        showErrorGUI("Não foi possível iniciar a aplicação Java.\n\nErro:\n" + started.error.message +
                     "\n\nVerifique o arquivo de log em:\n" + launcherLogPathForUser());
    }
}

// The report carries the last run's log, so a run that makes it must not empty the log first. Looked
// for before the options are parsed, which comes after the log is emptied.
bool asksForSupportReport(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-relatorio" || arg == "--relatorio" || arg == "-relatorio=true" ||
            arg == "--relatorio=true")
            return true;
        if (!arg.starts_with("-") || arg == "-" || arg == "--")
            return false;
    }
    return false;
}

int makeSupportReport(const std::string& appDir) {
    SupportReportSources sources{.home = homeDirectory(), .appDir = appDir, .now = std::time(nullptr)};
    auto written = writeSupportReport(sources);
    if (!written.ok()) {
        std::fprintf(stderr, "Não foi possível gravar o relatório: %s\n", written.error.message.c_str());
        return 1;
    }
    printOut("Relatório gravado em " + written.value + "\nEnvie este arquivo ao suporte técnico.\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool reportOnly = asksForSupportReport(argc, argv);
    if (!reportOnly)
        clearLogFile();
    ParsedOptions options =
        parseOptionsOrExit(launcherOptionSet(baseName(argc > 0 ? argv[0] : "quilmar-kovant")), argc, argv);
    const bool verbose = options.flag("v");
    const bool passM = options.flag("m");

    auto exe = executablePath();
    if (!exe.ok()) {
        reportStartFailure(verbose, "Erro ao obter o caminho do executável", exe.error);
        return 0;
    }
    std::string appDir = dirName(exe.value);
    if (isDevelopmentDirectory(appDir)) {
        logLauncher(developmentAnnouncement);
        if (verbose)
            printOut(std::string(developmentAnnouncement) + ". Usando o diretório de trabalho atual.\n");
        auto cwd = workingDirectory();
        if (!cwd.ok()) {
            reportStartFailure(verbose, "Erro ao obter o diretório de trabalho", cwd.error);
            return 0;
        }
        appDir = cwd.value;
    }
    if (options.flag("relatorio"))
        return makeSupportReport(appDir);

    std::string java = findJava(appDir, verbose);
    if (java.empty()) {
        // Outside verbose mode the launcher lingers for half a second after the dialog.
        if (!verbose)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return 0;
    }
    logLauncher("Java encontrado: " + java);
    std::vector<std::string> jvmOpts = jvmOptions(appDir);

    std::string jar = findKovantSignerJar(appDir, verbose);
    if (jar.empty()) {
        const std::string missing = "Não foi encontrado nenhum arquivo kovant-signer*.jar no diretório lib.";
        logLauncher("ERRO: " + missing);
        if (verbose)
            printOut("ERRO: " + missing + "\n");
        else
            showErrorGUI(
                "Instalação incompleta!\n\nNão foi encontrado o arquivo kovant-signer*.jar no diretório "
                "lib.\n\nPor favor, reinstale a aplicação.");
        return 0;
    }
    std::string classPath = signerClassPath(jar, appDir);
    logLauncher("Classpath: " + classPath);
    std::string installedVersion = installedVersionFromJar(jar);

    checkUpdates(appDir, installedVersion, verbose);

    std::vector<std::string> args = javaArguments(std::move(jvmOpts), classPath, passM);
    logLauncher("Comando para Shell:");
    logLauncher(shellCommandLine(java, args));

    ProcessSpec command;
    command.argv = {java};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = currentEnvironment();
    updateEnvForFirefox(command, verbose, "LD_LIBRARY_PATH", ":");

    if (verbose)
        runInForeground(std::move(command));
    else
        startInBackground(std::move(command));
    return 0;
}
