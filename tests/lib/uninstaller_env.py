"""Running quilmar-uninstaller inside a sandbox: its terminal dialogue on a pseudo-terminal, recording
stand-ins for the privilege tool and the package tools, and the texts it shows.

    with Sandbox(extra_dirs=["/usr/local/bin"]) as sb:
        pkexec_runs_script(sb)                   # records, then runs the script as the caller (root)
        s = start_cli(sb, home="/home/ana")      # as root, as "sudo -E" would leave HOME
        s.expect(PROMPT); s.send_line("all")
"""

import os

from pty_session import PtySession

BUILD_DIR = os.environ.get("QK_BUILD_DIR", "")
UNINSTALLER = os.path.join(BUILD_DIR, "installers", "linux", "desinstalador", "quilmar-uninstaller")

PROMPT = "Digite os números separados por vírgula (ex: 1,3) ou 'all' para todos (ou 'q' para sair): "
NOTHING_FOUND = "Nenhum item do Quilmar Kovant encontrado.\n"
NOTHING_SELECTED = "Nenhum item selecionado. Saindo.\n"
ROOT_MESSAGE = "Este utilitário precisa ser executado como root. Execute com sudo.\n"


def confirm_prompt(count):
    return f"Confirma desinstalar {count} item(s)? (s/N): "


def cli_env(home=None, env=None):
    e = {"HOME": home} if home else {}
    e.update(env or {})
    return e


def start_cli(sb, user=None, home=None, env=None, path_prepend=(), timeout=120):
    """The uninstaller on a pseudo-terminal inside the sandbox (no display: the terminal dialogue)."""
    return PtySession(sb.command([UNINSTALLER], user=user, env=cli_env(home, env), path_prepend=path_prepend),
                      timeout=timeout)


def run_cli(sb, answers, user=None, home=None, env=None, timeout=120):
    """The dialogue with its answers piped in at once; returns the CompletedProcess."""
    return sb.run([UNINSTALLER], user=user, env=cli_env(home, env), input=answers, timeout=timeout)


def listed(output):
    """The numbered lines of the last list in the output."""
    start = output.rfind("itens:\n")
    if start < 0:
        return []
    lines = []
    for line in output[start + len("itens:\n"):].split("\n"):
        if not line[:1].isdigit():
            break
        lines.append(line)
    return lines


def pkexec_runs_script(sb):
    """A "pkexec" that records its arguments and runs them as its caller (root on the terminal)."""
    sb.stub("pkexec", 'exec "$@"')


def pkexec_script(call):
    """The script of one recorded privilege request ("bash" "-c" script)."""
    assert call.args[:2] == ["bash", "-c"], call.args
    return call.args[2]


def batch_commands(script):
    """The commands of a privileged batch script, in order: the lines it runs with their status checked
    ("( <command> ) || qk_falhou ...")."""
    commands = []
    for line in script.split("\n"):
        line = line.strip()
        end = line.find(" ) || qk_falhou $? ")
        if line.startswith("( ") and end >= 0:
            commands.append(line[2:end])
    return commands


def fake_debian_package(sb, installed=True):
    """Stand-ins for "dpkg-query" and "apt-get" around a package that exists only as a state file:
    the query lists "quilmar-kovant" while it exists, "apt-get remove" deletes it."""
    state = os.path.join(sb.root, "fake-dpkg-quilmar-kovant")
    if installed:
        with open(state, "w") as f:
            f.write("quilmar-kovant\t4.0.0\n")
    sb.stub("dpkg-query", f'cat {state} 2>/dev/null; exit 0', record=False)
    sb.stub("apt-get", f'[ "$1" = remove ] && rm -f {state}; exit 0')
    return state


def sandbox_apt(sb):
    """Keeps the real apt-get's own state inside the sandbox: caches and extended states in the
    sandbox's /tmp, and no post-invoke hook of the machine (which would reach outside)."""
    sb.write("/etc/apt/apt.conf.d/zz-qk-sandbox",
             'Dir::Cache "/tmp/apt-cache";\n'
             'Dir::Cache::pkgcache "";\n'
             'Dir::Cache::srcpkgcache "";\n'
             'Dir::State::extended_states "/tmp/apt-extended_states";\n'
             '#clear DPkg::Pre-Invoke;\n'
             '#clear DPkg::Post-Invoke;\n'
             '#clear DPkg::Pre-Install-Pkgs;\n'
             '#clear APT::Update::Post-Invoke-Success;\n')
    sb.run(["mkdir", "-p", "/tmp/apt-cache/archives/partial"], check=True)
